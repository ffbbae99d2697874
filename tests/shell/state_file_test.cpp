// The state file: what is read, and the exact bytes written back.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness/harness.hpp"
#include "shell/state_file.hpp"

using namespace pellum::test;

namespace {

std::string state_path(const TempHome& home) { return home / ".config/Talvex/firstusersetup.json"; }

TEST(StateFile, MissingFileGivesEmptyRecordAndFirstWriteCreatesTheFolders) {
    TempHome home;
    load_state_file();
    EXPECT_TRUE(CONFIG.is_object());
    EXPECT_TRUE(CONFIG.empty());
    EXPECT_FALSE(exists(home / ".config"));
    mark_done_and_write({"hw_test_done"});
    EXPECT_EQ(read_text(state_path(home)), "{\n    \"hw_test_done\": true\n}");
}

TEST(StateFile, EmptyRecordIsWrittenAsBraces) {
    TempHome home;
    write_text(state_path(home), "{}");
    load_state_file();
    write_state_file();
    EXPECT_EQ(read_text(state_path(home)), "{}");
}

TEST(StateFile, UnknownMembersKeepTheirPlaceAndNewOnesFollowInOrderSet) {
    TempHome home;
    write_text(state_path(home),
               "{\"zeta\": [1, {\"a\": \"\\u00e9\"}], \"hw_test_done\": \"yes\", \"alpha\": {}, \"oobe_done\": false}");
    load_state_file();
    mark_done_and_write({"oobe_pages_done", "oobe_done"});
    EXPECT_EQ(read_text(state_path(home)),
              "{\n"
              "    \"zeta\": [\n"
              "        1,\n"
              "        {\n"
              "            \"a\": \"\\u00e9\"\n"
              "        }\n"
              "    ],\n"
              "    \"hw_test_done\": \"yes\",\n"
              "    \"alpha\": {},\n"
              "    \"oobe_done\": true,\n"
              "    \"oobe_pages_done\": true\n"
              "}");
}

TEST(StateFile, FullRunLeavesTheThreeKeysInOrder) {
    TempHome home;
    load_state_file();
    mark_done_and_write({"hw_test_done"});
    load_state_file();
    mark_done_and_write({"oobe_pages_done", "oobe_done"});
    EXPECT_EQ(read_text(state_path(home)),
              "{\n    \"hw_test_done\": true,\n    \"oobe_pages_done\": true,\n    \"oobe_done\": true\n}");
}

TEST(StateFile, UnreadableOrMalformedFilesThrowAndStayUnchanged) {
    for (const std::string content : {"", "{", "{\"hw_test_done\": tru}", "\xff\xfe{}", "{} x"}) {
        SCOPED_TRACE(content);
        TempHome home;
        write_text(state_path(home), content);
        EXPECT_ANY_THROW(load_state_file());
        EXPECT_EQ(read_text(state_path(home)), content);
    }
    TempHome home;
    std::filesystem::create_directories(state_path(home));
    EXPECT_ANY_THROW(load_state_file());
}

TEST(StateFile, NonObjectJsonIsLoadedAsItStands) {
    // The stage choice rejects it later, once the window is up.
    TempHome home;
    write_text(state_path(home), "[]");
    load_state_file();
    EXPECT_TRUE(CONFIG.is_array());
}

TEST(StateFile, FailedWriteKeepsMembersInMemoryAndLeavesNoTemporaryFile) {
    TempHome home;
    write_text(home / ".config/Talvex", "not a folder");
    load_state_file();  // a file in place of the folder reads as no state file
    EXPECT_TRUE(CONFIG.empty());
    EXPECT_ANY_THROW(mark_done_and_write({"oobe_done"}));
    EXPECT_TRUE(pellum::is_set(CONFIG, "oobe_done"));
    EXPECT_EQ(read_text(home / ".config/Talvex"), "not a folder");

    TempHome home2;
    write_text(state_path(home2), "{\"a\": 1}");
    load_state_file();
    mark_done_and_write({"hw_test_done"});
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(home2 / ".config/Talvex")) ++entries;
    EXPECT_EQ(entries, 1u);
}

}  // namespace

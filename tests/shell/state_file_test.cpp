// The state file: what is read, and the exact bytes written back.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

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

namespace {

std::string nested(size_t depth) {  // an object holding arrays, `depth` levels in all
    return "{\"deep\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// A record nested past the bound is refused as a whole, before anything is
// built from it, and its file stays as it was.
TEST(StateFile, NestingPastTheBoundIsRefusedAndTheFileKept) {
    for (size_t depth : {257u, 20000u, 1000000u}) {
        SCOPED_TRACE(depth);
        TempHome home;
        const std::string text = nested(depth);
        write_text(state_path(home), text);
        try {
            load_state_file();
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "the state record in " + state_path(home) + " is nested deeper than 256 levels");
        }
        EXPECT_EQ(read_text(state_path(home)), text);
    }
    // At the bound it is a record like any other, written back as read.
    TempHome home;
    write_text(state_path(home), nested(256));
    load_state_file();
    write_state_file();
    const std::string back = read_text(state_path(home));
    EXPECT_EQ(nlohmann::json::parse(back), nlohmann::json::parse(nested(256)));
    load_state_file();
    write_state_file();
    EXPECT_EQ(read_text(state_path(home)), back);
}

// Members the wizard does not use keep their numbers to the digit.
TEST(StateFile, WideIntegersComeBackExactly) {
    TempHome home;
    write_text(state_path(home),
               "{\"big\": 123456789012345678901234567890, \"neg\": -98765432109876543210987654321, \"n\": 42, "
               "\"x\": 1.5, \"list\": [18446744073709551616], \"hw_test_done\": 100000000000000000000000}");
    load_state_file();
    EXPECT_TRUE(pellum::is_set(CONFIG, "hw_test_done"));
    mark_done_and_write({"oobe_done"});
    EXPECT_EQ(read_text(state_path(home)),
              "{\n    \"big\": 123456789012345678901234567890,\n    \"neg\": -98765432109876543210987654321,\n"
              "    \"n\": 42,\n    \"x\": 1.5,\n    \"list\": [\n        18446744073709551616\n    ],\n"
              "    \"hw_test_done\": 100000000000000000000000,\n    \"oobe_done\": true\n}");
}

// A folder in place of the file: the reason is told once.
TEST(StateFile, AFolderInPlaceOfTheFileIsReportedWithItsReason) {
    TempHome home;
    std::filesystem::create_directories(state_path(home));
    try {
        load_state_file();
        ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read '" + state_path(home) + "': Is a directory");
    }
}

}  // namespace

namespace {

// Wide at every level of a nest within the bound: indented, the record
// would grow with depth times width. The file is left as it is, and the
// failure is that of a file that cannot be written.
TEST(StateFile, ARecordThatWouldBlowUpIsNotWritten) {
    std::string wide = "{\"x\": ";
    for (int i = 0; i < 200; ++i) wide += "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,";
    wide += "0" + std::string(200, ']') + "}";
    TempHome home;
    write_text(state_path(home), wide);
    load_state_file();
    try {
        mark_done_and_write({"oobe_pages_done", "oobe_done"});
        ADD_FAILURE() << "written";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write '" + state_path(home) + "': file too large");
    }
    EXPECT_EQ(read_text(state_path(home)), wide);
}

// A number too large for a double is a malformed file, named as such.
TEST(StateFile, ANumberOutOfRangeIsAParseErrorNamingTheFile) {
    TempHome home;
    write_text(state_path(home), "{\"hw_test_done\": 1e400}");
    try {
        load_state_file();
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot parse " + state_path(home) + ": ", 0), 0u) << e.what();
    }
}

}  // namespace

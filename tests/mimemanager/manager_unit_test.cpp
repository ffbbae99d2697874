// The manager's own small rules: which MIME types are protected, and handing
// a file to the desktop's opener.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "harness/harness.hpp"
#include "mime_manager.hpp"

TEST(ProtectedTypes, OnlyTheExactTexts) {
    const std::vector<std::string> protected_types = {"application/x-vorp", "application/x-vosc", "inode/directory"};
    EXPECT_EQ(MimeManager::get_system_critical_mimes(), protected_types);
    for (const auto& m : protected_types) EXPECT_TRUE(MimeManager::is_system_critical(m)) << m;
    for (const char* m : {"Inode/Directory", "inode/directory ", " inode/directory", "application/x-vorp;x=y",
                          "application/x-vorp; charset=x", "inode", ""})
        EXPECT_FALSE(MimeManager::is_system_critical(m)) << m;

    // Each call hands out a list of its own.
    auto list = MimeManager::get_system_critical_mimes();
    list.clear();
    EXPECT_EQ(MimeManager::get_system_critical_mimes(), protected_types);
    EXPECT_TRUE(MimeManager::is_system_critical("inode/directory"));
}

TEST(Opening, StartsTheOpenerAndDoesNotWait) {
    pellum::test::TempHome home;
    pellum::test::StubDir stubs({"xdg-open"}, /*keep_path=*/false);
    stubs.answer("xdg-open", "", 3);  // fails once started: opening still succeeded
    const MimeManager manager;
    const std::string path = "a b 'c\"$(x).txt";
    EXPECT_TRUE(manager.open_with_default(path));
    for (int i = 0; i < 500 && stubs.calls_of("xdg-open").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(stubs.calls_of("xdg-open"), (std::vector<std::vector<std::string>>{{"xdg-open", path}}));

    // A search path without the opener (the system has a real one).
    const std::string old_path = ::getenv("PATH");
    ::setenv("PATH", (stubs.path() + "/nothing").c_str(), 1);
    testing::internal::CaptureStderr();
    const bool opened = manager.open_with_default(path);
    const std::string err = testing::internal::GetCapturedStderr();
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_FALSE(opened);
    EXPECT_EQ(err, "Error opening file: [Errno 2] No such file or directory: 'xdg-open'\n");
}

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <csignal>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "harness/harness.hpp"

namespace fs = std::filesystem;
using pellum::test::TempDir;

// Every umask() call of this test program passes through here, so a test can
// tell that the writer never sets the umask (which is process-wide: another
// thread's new file would get the passing value).
static std::atomic<int> umask_calls{0};
extern "C" mode_t umask(mode_t mask) noexcept {
    ++umask_calls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

TEST(AtomicFile, WritesExactBytesAndKeepsMode) {
    TempDir d;
    std::string p = d / "f.conf";
    pellum::test::write_text(p, "old");
    ::chmod(p.c_str(), 0640);
    pellum::write_file_atomic(p, std::string("a\0b\r\n", 5));
    EXPECT_EQ(pellum::test::read_text(p), std::string("a\0b\r\n", 5));
    struct stat st{};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No temporary file stays behind.
    int n = 0;
    for (auto& e : fs::directory_iterator(d.path())) (void)e, ++n;
    EXPECT_EQ(n, 1);
}

TEST(AtomicFile, NewFileModeFollowsTheUmaskWhichIsNeverSet) {
    TempDir d;
    mode_t old = ::umask(027);
    umask_calls = 0;
    pellum::write_file_atomic(d / "plain", "x");
    pellum::write_file_atomic(d / "script", "x", 0755);
    pellum::write_file_atomic(d / "plain", "y");  // an existing file keeps its mode
    int calls = umask_calls;
    ::umask(old);
    EXPECT_EQ(calls, 0);
    struct stat st{};
    ASSERT_EQ(::stat((d / "plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat((d / "script").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(pellum::test::read_text(d / "plain"), "y");
}

TEST(AtomicFile, ReplacesTheTargetOfASymlink) {
    TempDir d;
    pellum::test::write_text(d / "real", "x");
    fs::create_symlink(d / "real", d / "link");
    pellum::write_file_atomic(d / "link", "y");
    EXPECT_TRUE(fs::is_symlink(d / "link"));
    EXPECT_EQ(pellum::test::read_text(d / "real"), "y");
}

TEST(AtomicFile, FailureLeavesTheOldFileWhole) {
    TempDir d;
    EXPECT_THROW(pellum::write_file_atomic(d / "missing-dir/f", "x"), std::system_error);
    pellum::test::write_text(d / "f", "keep");
    fs::create_directory(d / "adir");
    EXPECT_THROW(pellum::write_file_atomic(d / "adir", "x"), std::system_error);
    if (::geteuid() != 0) {
        ::chmod(d.path().c_str(), 0500);
        EXPECT_THROW(pellum::write_file_atomic(d / "f", "new"), std::system_error);
        ::chmod(d.path().c_str(), 0700);
    }
    EXPECT_EQ(pellum::test::read_text(d / "f"), "keep");
}

TEST(AtomicFile, ReadTellsMissingFromUnreadable) {
    TempDir d;
    EXPECT_FALSE(pellum::read_file(d / "none").has_value());
    EXPECT_THROW(pellum::read_file(d.path()), std::system_error);
    pellum::test::write_text(d / "f", "abc");
    EXPECT_EQ(*pellum::read_file(d / "f"), "abc");
}

// Reads what is not a regular file: each is refused at once with its reason
// named once, and a FIFO never waits for a writer.
TEST(AtomicFile, ReadRefusesAnythingButARegularFileWithoutBlocking) {
    TempDir d;
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    fs::create_directory(d / "dir");
    pellum::test::write_text(d / "secret", "x");
    ::chmod((d / "secret").c_str(), 0);
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {d / "fifo", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {d / "dir", "Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            pellum::read_file(c.path);
            ADD_FAILURE() << c.path << " was read";
        } catch (const std::system_error& e) {
            const std::string what = e.what();
            EXPECT_EQ(what, "cannot read '" + c.path + "': " + c.reason);
        }
    }
    if (::geteuid() != 0) {
        EXPECT_THROW(pellum::read_file(d / "secret"), std::system_error);
    }
}

TEST(AtomicFile, ReadStopsAtItsBound) {
    TempDir d;
    pellum::test::write_text(d / "f", std::string(1000, 'a'));
    EXPECT_EQ(pellum::read_file(d / "f", 1000)->size(), 1000u);
    try {
        pellum::read_file(d / "f", 999);
        ADD_FAILURE() << "read past the bound";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), pellum::FileRefusal::too_large);
    }
    // A file whose size the system does not tell (a /proc file says 0) is
    // bounded by what is read.
    EXPECT_THROW(pellum::read_file("/proc/self/maps", 8), std::system_error);
    EXPECT_FALSE(pellum::read_file("/proc/self/maps")->empty());
}

// A link stays a link, also when its chain ends in a name that does not
// exist yet; a chain whose end has no folder is a failure, and the link stays.
TEST(AtomicFile, WritesAtTheEndOfALinkChainAndCreatesADanglingTarget) {
    TempDir d;
    fs::create_directory(d / "real");
    fs::create_symlink("real/target.conf", d / "middle");
    fs::create_symlink(d / "middle", d / "link");
    pellum::write_file_atomic(d / "link", "new");
    EXPECT_TRUE(fs::is_symlink(d / "link"));
    EXPECT_TRUE(fs::is_symlink(d / "middle"));
    EXPECT_EQ(pellum::test::read_text(d / "real/target.conf"), "new");
    EXPECT_EQ(pellum::link_chain_end(d / "link"), d / "real/target.conf");

    fs::create_symlink(d / "nowhere/f", d / "broken");
    EXPECT_THROW(pellum::write_file_atomic(d / "broken", "x"), std::system_error);
    EXPECT_TRUE(fs::is_symlink(d / "broken"));

    fs::create_symlink(d / "loop2", d / "loop1");
    fs::create_symlink(d / "loop1", d / "loop2");
    EXPECT_THROW(pellum::write_file_atomic(d / "loop1", "x"), std::system_error);
    EXPECT_TRUE(fs::is_symlink(d / "loop1"));
}

TEST(AtomicFile, MakeDirsCreatesParentsAndRefusesAFileInTheWay) {
    TempDir d;
    pellum::make_dirs(d / "a/b/c");
    EXPECT_TRUE(fs::is_directory(d / "a/b/c"));
    pellum::make_dirs(d / "a/b/c");  // existing is fine
    pellum::test::write_text(d / "file", "");
    EXPECT_THROW(pellum::make_dirs(d / "file/sub"), std::system_error);
    EXPECT_THROW(pellum::make_dirs(d / "file"), std::system_error);
}

// A handler that ends the process removes the temporary of a write under
// way, and nothing else: a file whose write is done is never touched.
extern "C" void remove_and_end(int) {
    pellum::remove_pending_temporaries();
    ::_exit(3);
}

std::vector<std::string> sorted_names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, ATemporaryUnderWayIsRemovedFromASignalHandler) {
    TempDir d;
    pellum::test::write_text(d / "f.conf", "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pellum::write_file_atomic(d / "done.conf", "whole");
        pellum::test::interrupt_writes_past(4096, remove_and_end);
        try {
            pellum::write_file_atomic(d / "f.conf", std::string(64 * 1024, 'x'));
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);  // ended in the handler, inside the write
    EXPECT_EQ(sorted_names(d.path()), (std::vector<std::string>{"done.conf", "f.conf"}));
    EXPECT_EQ(pellum::test::read_text(d / "f.conf"), "old");
    EXPECT_EQ(pellum::test::read_text(d / "done.conf"), "whole");
}

// Many threads rewriting their files when the signal comes, more than a few
// at once: none of their temporaries stays, whichever step each is in
// (about to make it, writing, renaming), and none is made afterwards.
TEST(AtomicFile, TheSignalTimeSweepLeavesNoTemporaryOfAnyThread) {
    for (int threads : {4, 16, 100}) {
        TempDir d;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct sigaction sa {};
            sa.sa_handler = remove_and_end;
            ::sigaction(SIGUSR1, &sa, nullptr);
            for (int t = 0; t < threads; ++t)
                std::thread([&d, t] {
                    const std::string bytes(1 << 20, 'x');
                    for (;;) {
                        try {
                            pellum::write_file_atomic(d / ("f" + std::to_string(t)), bytes);
                        } catch (...) {
                        }
                    }
                }).detach();
            ::usleep(300 * 1000);
            ::kill(::getpid(), SIGUSR1);
            ::pause();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3);
        std::vector<std::string> temporaries;
        for (const auto& n : sorted_names(d.path()))
            if (n.front() == '.') temporaries.push_back(n);
        EXPECT_EQ(temporaries, std::vector<std::string>{}) << threads << " threads";
    }
}

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/process.hpp"
#include "core/process_start.hpp"
#include "harness/harness.hpp"

namespace {

std::string target_of(int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

}  // namespace

// What a launcher left us (SIGCHLD ignored, some standard descriptors
// closed) is put right, and what was open stays as it was.
TEST(ProcessStart, SigchldToItsDefaultAndNullOnEachClosedStream) {
    const std::vector<std::vector<int>> closed = {{0}, {1, 2}, {0, 2}, {0, 1, 2}};
    for (const auto& fds : closed) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::vector<std::pair<int, int>> saved;
        std::vector<std::string> before;
        for (int fd = 0; fd <= 2; ++fd) before.push_back(target_of(fd));
        for (int fd : fds) {
            saved.emplace_back(fd, ::fcntl(fd, F_DUPFD_CLOEXEC, 10));
            ::close(fd);
        }
        struct sigaction ign {}, old {}, now {};
        ign.sa_handler = SIG_IGN;
        ::sigaction(SIGCHLD, &ign, &old);

        pellum::normalize_process_start();
        ::sigaction(SIGCHLD, nullptr, &now);
        std::vector<std::string> after;
        for (int fd = 0; fd <= 2; ++fd) after.push_back(target_of(fd));
        std::vector<int> cloexec;
        for (int fd = 0; fd <= 2; ++fd) cloexec.push_back(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        auto status = pellum::run({"sh", "-c", "exit 3"});

        for (auto [fd, copy] : saved) {
            ::dup2(copy, fd);
            ::close(copy);
        }
        ::sigaction(SIGCHLD, &old, nullptr);
        std::vector<std::string> want = before;
        for (int fd : fds) want[static_cast<size_t>(fd)] = "/dev/null";
        EXPECT_EQ(after, want);
        EXPECT_EQ(cloexec, std::vector<int>(3, 0));
        EXPECT_EQ(now.sa_handler, SIG_DFL);
        EXPECT_TRUE(status.exited());
        EXPECT_EQ(status.exit_code, 3);
    }
}

// A program started by such a launcher reads its children's status as it
// is: the query that succeeds gives its answer, the one that fails fails.
TEST(ProcessStart, TheManagerUnderALauncherThatIgnoresSigchld) {
    pellum::test::TempHome home;
    pellum::test::StubDir stubs({"xdg-mime"});
    stubs.script("xdg-mime", "case \"$3\" in *.txt) echo text/plain ;; *) echo text/plain; exit 5 ;; esac\n");
    auto ask = [&](const std::string& file) {
        pellum::RunOptions o;
        o.timeout = std::chrono::seconds(60);
        return pellum::run({pellum::test::source_dir() + "/tests/core/odd_launcher.py", "-",
                            pellum::test::bin_dir() + "/pellum-mimemanager", "get-file-mime", file},
                           o);
    };
    auto found = ask("notes.txt");
    EXPECT_EQ(found.out, "{\"mime_type\": \"text/plain\"}\n") << found.err;
    auto failed = ask("notes.fail");
    EXPECT_EQ(failed.out, "{\"mime_type\": null}\n");
    EXPECT_NE(failed.err.find("returned non-zero exit status 5"), std::string::npos) << failed.err;
}

// A launcher that blocked signals (as some block SIGTERM before they start
// us) hands the mask on through execve: after the start none is blocked.
TEST(ProcessStart, TheSignalMaskIsEmptied) {
    for (const std::vector<int>& blocked : std::vector<std::vector<int>>{{SIGTERM}, {SIGINT, SIGHUP, SIGUSR1}}) {
        sigset_t set, old, now;
        sigemptyset(&set);
        for (int sig : blocked) sigaddset(&set, sig);
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &set, &old), 0);
        pellum::normalize_process_start();
        ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
        std::vector<int> still;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sigismember(&now, sig) == 1) still.push_back(sig);
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        EXPECT_EQ(still, std::vector<int>{}) << "first blocked: " << blocked.front();
    }
    // What the program blocked itself, to handle later, stays blocked.
    sigset_t set, old, now;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &set, &old), 0);
    pellum::normalize_process_start({SIGUSR1, SIGUSR2});
    ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(sigismember(&now, SIGUSR1), 1);
    EXPECT_EQ(sigismember(&now, SIGUSR2), 0);
    EXPECT_EQ(sigismember(&now, SIGTERM), 0);
}

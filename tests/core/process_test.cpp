#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <string>
#include <sys/stat.h>
#include <system_error>

#include "core/child_process.hpp"
#include "core/process.hpp"
#include "harness/harness.hpp"

using namespace std::chrono_literals;
using pellum::run;
using pellum::RunOptions;

namespace {

// Processes of group `pgid` that still live (zombies waiting for init to
// reap them count as gone).
int live_members(pid_t pgid) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string stat = pellum::test::read_text(e.path().string() + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') ++n;
    }
    return n;
}

// Waits (bounded) for `done`, without a main loop.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

TEST(ProcessRunner, CapturesOutputErrorAndStatus) {
    auto r = run({"sh", "-c", "printf 'out'; printf 'err' >&2; exit 3"});
    EXPECT_TRUE(r.exited());
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
    EXPECT_FALSE(r.ok());
}

TEST(ProcessRunner, ArgumentsAreNeverInterpretedByAShell) {
    auto r = run({"printf", "%s|", "a b", "$(echo x)", ";rm -rf /"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, "a b|$(echo x)|;rm -rf /|");
}

TEST(ProcessRunner, NotFoundIsToldApart) {
    auto r = run({"pellum-no-such-program-xyz"});
    EXPECT_TRUE(r.not_found);
    EXPECT_FALSE(r.exited());
    EXPECT_NE(r.failure_text("pellum-no-such-program-xyz").find("No such file"), std::string::npos);
    // A non-executable file counts as not found too, like a missing one.
    pellum::test::TempDir d;
    pellum::test::write_text(d / "plain", "#!/bin/sh\n");
    EXPECT_TRUE(run({d / "plain"}).not_found);
}

TEST(ProcessRunner, TimeoutKillsTheWholeGroupAndReaps) {
    pellum::test::TempDir d;
    // The grandchild keeps the pipe open; the time-out must still return promptly.
    auto start = std::chrono::steady_clock::now();
    RunOptions o;
    o.timeout = 300ms;
    auto r = run({"sh", "-c", "echo $$; sleep 30 & sleep 30"}, o);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.exited());
    EXPECT_LT(took, 5s);
    // The shell led its own group; no process of it survives the kill.
    pid_t group = std::atoi(r.out.c_str());
    ASSERT_GT(group, 1) << r.out;
    EXPECT_TRUE(wait_until([&] { return live_members(group) == 0; })) << live_members(group) << " left";
}

TEST(ProcessRunner, TimeoutHoldsWhileTheChildTakesNoInput) {
    RunOptions o;
    o.timeout = 1s;
    o.input = std::string(1 << 20, 'x');
    auto r = run({"sleep", "infinity"}, o);
    EXPECT_TRUE(r.timed_out);
}

TEST(ProcessRunner, AChildThatAnswersBeforeReadingAllItsInputCompletes) {
    // cat writes back while more input is pending: both pipes fill at once.
    RunOptions o;
    o.input = std::string(4 << 20, 'y');
    o.input->append("end");
    auto r = run({"cat"}, o);
    ASSERT_TRUE(r.ok()) << r.failure_text("cat");
    EXPECT_EQ(r.out, *o.input);
    // A child that closes its input early ends the writing, not the run.
    r = run({"sh", "-c", "exec 0<&-; echo done"}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, "done\n");
}

TEST(ProcessRunner, ChildrenInheritNoDescriptorAboveTwo) {
    // Descriptors of ours without close-on-exec, as a library may leave them.
    int low = ::open("/dev/null", O_RDONLY);
    int high = ::fcntl(low, F_DUPFD, 200);
    ASSERT_GE(low, 3);
    ASSERT_GE(high, 200);
    pellum::test::TempDir d;
    for (bool capture : {true, false}) {
        RunOptions o;
        o.capture = capture;
        // ls lists its own open listing too: the lowest free number, 3.
        auto r = run({"sh", "-c", "ls /proc/self/fd > \"$0\"", d / "fds"}, o);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(pellum::test::read_text(d / "fds"), "0\n1\n2\n3\n") << capture;
    }
    ASSERT_GT(pellum::spawn_detached({"sh", "-c", "ls /proc/self/fd > \"$0\"", d / "detached"}), 0);
    EXPECT_TRUE(wait_until([&] { return !pellum::test::read_text(d / "detached").empty(); }));
    EXPECT_EQ(pellum::test::read_text(d / "detached"), "0\n1\n2\n3\n");
    ::close(low);
    ::close(high);
}

TEST(ProcessRunner, KilledBySignalIsNoExit) {
    auto r = run({"sh", "-c", "kill -TERM $$"});
    EXPECT_FALSE(r.exited());
    EXPECT_EQ(r.term_signal, SIGTERM);
}

TEST(ProcessRunner, InputEnvironmentAndLargeOutput) {
    RunOptions o;
    o.input = "hello";
    o.env = {"PELLUM_X=42"};
    auto r = run({"sh", "-c", "cat; printf \" $PELLUM_X\"; head -c 300000 /dev/zero | tr '\\0' a >&2"}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, "hello 42");
    EXPECT_EQ(r.err.size(), 300000u);
}

TEST(ProcessRunner, InheritedOutputIsNotCaptured) {
    RunOptions o;
    o.capture = false;
    auto r = run({"true"}, o);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.out.empty());
}

TEST(ProcessRunner, DetachedStartTellsNotFoundAndRuns) {
    errno = 0;
    EXPECT_EQ(pellum::spawn_detached({"pellum-no-such-program-xyz"}), -1);
    EXPECT_EQ(errno, ENOENT);
    pellum::test::TempDir d;
    int pid = pellum::spawn_detached({"sh", "-c", "printf \"$PELLUM_X\" > \"$0\"", d / "out"}, {"PELLUM_X=ran"});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(pellum::test::iterate_until([&] { return pellum::test::read_text(d / "out") == "ran"; }));
}

TEST(ProcessRunner, LinesArriveWhileTheProgramRuns) {
    // The second line is printed only after the first has been handled, so
    // a runner that waited for the end would never see the file appear.
    pellum::test::TempDir d;
    std::string flag = d / "seen-first";
    std::vector<std::string> lines;
    auto r = pellum::run_lines(
        {"sh", "-c", "echo one; while [ ! -e \"$0\" ]; do sleep 0.01; done; printf 'two\\nlast'; exit 4", flag},
        [&](std::string_view line) {
            lines.emplace_back(line);
            if (lines.size() == 1) pellum::test::write_text(flag, "");
        });
    ASSERT_TRUE(r.exited());
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last"}));
    EXPECT_TRUE(pellum::run_lines({"pellum-no-such-program-xyz"}, [](std::string_view) {}).not_found);
}

// A line past the bound is dropped whole, once, and the lines around it
// arrive as they are; a long line is never searched again per read (a
// 16 MiB line without an end would otherwise cost minutes).
TEST(ProcessRunner, LinesPastTheBoundAreDroppedOnce) {
    std::vector<std::string> lines;
    int dropped = 0;
    auto r = pellum::run_lines(
        {"sh", "-c", "echo before; head -c 16777216 /dev/zero | tr '\\0' x; echo; echo 12345678; echo after; "
                     "head -c 100 /dev/zero | tr '\\0' y"},
        [&](std::string_view line) { lines.emplace_back(line); }, 8, [&] { ++dropped; });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(lines, (std::vector<std::string>{"before", "12345678", "after"}));
    EXPECT_EQ(dropped, 2);
}

TEST(ProcessRunner, OutputPastTheBoundEndsTheRunAsAFailure) {
    pellum::RunOptions o;
    o.max_output = 1 << 20;
    auto endless = pellum::run({"sh", "-c", "exec cat /dev/zero"}, o);
    EXPECT_TRUE(endless.output_overflow);
    EXPECT_FALSE(endless.ok());
    EXPECT_NE(endless.failure_text("cat"), "");
    auto noisy = pellum::run({"sh", "-c", "head -c 2000000 /dev/zero >&2; sleep 30"}, o);
    EXPECT_TRUE(noisy.output_overflow);
    auto fits = pellum::run({"sh", "-c", "head -c 1048576 /dev/zero"}, o);
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(fits.out.size(), 1u << 20);
}

namespace {
// A child is in the process table until it is reaped, also once it has ended.
bool zombie_or_running(int pid) {
    return pellum::test::exists("/proc/" + std::to_string(pid));
}
}  // namespace

TEST(ChildProcess, TellsTheEndWithoutBlockingAndWaitsABoundedTime) {
    pellum::test::TempDir d;
    // Blocks on a FIFO nobody opens for writing.
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    auto child = pellum::ChildProcess::start({"sh", "-c", "read line <\"$0\"", d / "fifo"});
    EXPECT_FALSE(child->poll());
    EXPECT_FALSE(child->wait_for(100ms));
    ::kill(child->pid(), SIGTERM);
    EXPECT_TRUE(child->wait_for(5s));
    EXPECT_TRUE(child->poll());
    EXPECT_FALSE(zombie_or_running(child->pid()));  // reaped by the handle
}

TEST(ChildProcess, AMissingProgramThrowsNoSuchFile) {
    try {
        pellum::ChildProcess::start({"pellum-no-such-program-xyz"});
        FAIL() << "started";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

TEST(ChildProcess, AHandleDroppedBeforeTheEndLeavesNoZombie) {
    int pid = -1;
    {
        auto child = pellum::ChildProcess::start({"sleep", "0.3"});
        pid = child->pid();
    }
    EXPECT_TRUE(pellum::test::iterate_until([&] { return !zombie_or_running(pid); }, 10s));
}

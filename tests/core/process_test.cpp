#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>

#include <string>
#include <sys/stat.h>
#include <system_error>

#include "core/child_process.hpp"
#include "core/process.hpp"
#include "harness/harness.hpp"

using namespace std::chrono_literals;
using pellum::run;
using pellum::RunOptions;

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
    auto r = run({"sh", "-c", "sleep 30 & sleep 30"}, o);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.exited());
    EXPECT_LT(took, 5s);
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

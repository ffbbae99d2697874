#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>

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

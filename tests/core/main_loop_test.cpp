#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>

#include <glibmm/main.h>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/main_loop.hpp"
#include "harness/harness.hpp"
#include "harness/thread_faults.hpp"

// A handler that throws must end only itself: the loop goes on and the
// error is reported, never an abort.
TEST(MainLoop, ThrowingCallbacksAreReportedAndTheLoopGoesOn) {
    pellum::install_loop_exception_boundary();
    int later = 0;
    bool timer_threw = false;
    testing::internal::CaptureStderr();
    Glib::signal_idle().connect_once([] { throw std::runtime_error("idle failed"); });
    Glib::signal_timeout().connect_once(
        [&] {
            timer_threw = true;
            throw 42;
        },
        1);
    pellum::post_to_main([] { throw std::runtime_error("posted failed"); });
    pellum::post_to_main([&] { later = 1; });
    // A busy machine may run the idle callbacks before the timer is due.
    EXPECT_TRUE(pellum::test::iterate_until([&] { return later == 1 && timer_threw; }));
    pellum::test::iterate_for(std::chrono::milliseconds(20));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("idle failed\n"), std::string::npos) << err;
    EXPECT_NE(err.find("posted failed\n"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown error in a main-loop callback\n"), std::string::npos) << err;
}

TEST(MainLoop, WorkersPostBackToTheMainThread) {
    std::thread::id main_id = std::this_thread::get_id(), ran_on;
    bool done = false;
    (void)pellum::run_worker("worker", [&] {
        pellum::post_to_main([&] {
            ran_on = std::this_thread::get_id();
            done = true;
        });
        throw std::runtime_error("worker body failed");  // reported, not fatal
    });
    EXPECT_TRUE(pellum::test::iterate_until([&] { return done; }));
    EXPECT_EQ(ran_on, main_id);
}

// A thread limit refuses one start: the caller hears of it (so it can clear
// its busy flag), one line says so, and the next start runs.
TEST(MainLoop, AWorkerThatCannotStartIsReportedAndTheNextOneRuns) {
    pellum::test::fail_std_thread_starts(1);
    testing::internal::CaptureStderr();
    bool ran = false;
    EXPECT_FALSE(pellum::run_worker("battery reading", [&] { ran = true; }));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Could not start a thread for battery reading: "), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    bool done = false;
    ASSERT_TRUE(pellum::run_worker("battery reading", [&] { pellum::post_to_main([&] { done = true; }); }));
    EXPECT_TRUE(pellum::test::iterate_until([&] { return done; }));
    EXPECT_FALSE(ran);
}

// Work nobody asks for again: a start the thread limit refuses twice is
// tried again each second until it runs, and not once its owner has gone.
TEST(MainLoop, AWorkerStartRefusedIsTriedAgainWhileItsOwnerLives) {
    testing::internal::CaptureStderr();
    pellum::test::fail_std_thread_starts(2);
    std::atomic<int> ran{0};
    pellum::run_worker_retrying("hardware check", [&] { ++ran; });
    EXPECT_TRUE(pellum::test::iterate_until([&] { return ran.load() == 1; }, std::chrono::seconds(10)));
    pellum::test::fail_std_thread_starts(1);
    auto owner = pellum::make_alive_token();
    std::atomic<int> orphan{0};
    pellum::run_worker_retrying("restart countdown", [&] { ++orphan; }, owner);
    owner.reset();
    pellum::test::iterate_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(orphan.load(), 0);
    EXPECT_EQ(ran.load(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

// A result posted for a page that has gone by the time the loop reaches it
// is dropped; one for a living page runs.
TEST(MainLoop, PostedResultReachesItsOwnerOnlyWhileItLives) {
    int ran = 0;
    auto gone = pellum::make_alive_token();
    auto living = pellum::make_alive_token();
    pellum::post_to_main(gone, [&] { ran += 1; });
    pellum::post_to_main(living, [&] { ran += 10; });
    gone.reset();
    EXPECT_TRUE(pellum::test::iterate_until([&] { return ran >= 10; }));
    pellum::test::iterate_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran, 10);
}

// Ending from a handler while a worker still runs: what was written reaches
// the streams, the status is kept, and nothing is torn down under the worker
// (no atexit handler, so no static destructor, runs).
TEST(MainLoop, EndProcessFlushesAndSkipsTeardown) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        std::atexit([] { std::fputs("teardown", stdout); });
        std::thread([] {
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }).detach();
        std::printf("stdio ");  // a pipe: fully buffered
        std::cout << "iostream";
        pellum::end_process(7);
    }
    ::close(out[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(got, "stdio iostream");
}

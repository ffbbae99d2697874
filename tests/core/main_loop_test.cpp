#include <gtest/gtest.h>

#include <glibmm/main.h>
#include <stdexcept>
#include <thread>

#include "core/main_loop.hpp"
#include "harness/harness.hpp"

// A handler that throws must end only itself: the loop goes on and the
// error is reported, never an abort.
TEST(MainLoop, ThrowingCallbacksAreReportedAndTheLoopGoesOn) {
    pellum::install_loop_exception_boundary();
    int later = 0;
    testing::internal::CaptureStderr();
    Glib::signal_idle().connect_once([] { throw std::runtime_error("idle failed"); });
    Glib::signal_timeout().connect_once([] { throw 42; }, 1);
    pellum::post_to_main([] { throw std::runtime_error("posted failed"); });
    pellum::post_to_main([&] { later = 1; });
    EXPECT_TRUE(pellum::test::iterate_until([&] { return later == 1; }));
    pellum::test::iterate_for(std::chrono::milliseconds(20));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("idle failed\n"), std::string::npos) << err;
    EXPECT_NE(err.find("posted failed\n"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown error in a main-loop callback\n"), std::string::npos) << err;
}

TEST(MainLoop, WorkersPostBackToTheMainThread) {
    std::thread::id main_id = std::this_thread::get_id(), ran_on;
    bool done = false;
    pellum::run_worker("worker", [&] {
        pellum::post_to_main([&] {
            ran_on = std::this_thread::get_id();
            done = true;
        });
        throw std::runtime_error("worker body failed");  // reported, not fatal
    });
    EXPECT_TRUE(pellum::test::iterate_until([&] { return done; }));
    EXPECT_EQ(ran_on, main_id);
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

// GStreamer's initialisation on its worker, held at its registry (a FIFO) so
// the test sees it running while the caller goes on.
#include <gtest/gtest.h>

#include <future>

#include "held_registry.hpp"
#include "shell/gst_startup.hpp"

using namespace std::chrono_literals;

namespace {

TEST(GstStartup, RunsOnAWorkerAndAWaiterTakesItsResult) {
    if (gst_is_initialized()) GTEST_SKIP() << "needs a process in which GStreamer has not started";
    HeldRegistry registry;
    EXPECT_FALSE(shell::gstreamer_started());
    shell::start_gstreamer();  // returns while gst_init is held
    EXPECT_TRUE(shell::gstreamer_started());
    ASSERT_TRUE(registry.wait_for_reader(30s));
    shell::start_gstreamer();  // a second start does not wait
    // A waiter waits while the initialisation is held, and goes on after it.
    auto waiter = std::async(std::launch::async, shell::wait_for_gstreamer);
    EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
    registry.release();
    EXPECT_EQ(waiter.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(gst_is_initialized());
    EXPECT_NE(gst_element_factory_find("filesrc"), nullptr);
}

TEST(GstStartup, AWaiterWithoutAStartStartsIt) {
    if (gst_is_initialized()) GTEST_SKIP() << "needs a process in which GStreamer has not started";
    shell::wait_for_gstreamer();
    EXPECT_TRUE(shell::gstreamer_started());
    EXPECT_TRUE(gst_is_initialized());
}

}  // namespace

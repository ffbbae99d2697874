// GStreamer's initialisation on its worker, held at its registry (a FIFO) so
// the test sees it running while the caller goes on.
#include <gtest/gtest.h>

#include <future>

#include "harness/thread_faults.hpp"
#include "held_registry.hpp"
#include "shell/gst_startup.hpp"

using namespace std::chrono_literals;

namespace {

TEST(GstStartup, RunsOnAWorkerAndAWaiterTakesItsResult) {
    if (gst_is_initialized()) GTEST_SKIP() << "needs a process in which GStreamer has not started";
    HeldRegistry registry;
    // The scan in GStreamer's helper process, so only a preload loads a
    // plugin into this one.
    ::setenv("GST_REGISTRY_FORK", "yes", 1);
    EXPECT_FALSE(shell::gstreamer_started());
    shell::start_gstreamer({"videocrop", "no-such-factory"});  // returns while gst_init is held
    EXPECT_TRUE(shell::gstreamer_started());
    ASSERT_TRUE(registry.wait_for_reader(30s));
    shell::start_gstreamer();  // a second start does not wait
    // A waiter waits while the initialisation is held, and goes on after it.
    auto waiter = std::async(std::launch::async, shell::wait_for_gstreamer);
    EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
    registry.release();
    EXPECT_EQ(waiter.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(gst_is_initialized());
    // The preloaded factory's plugin is in memory before anyone makes it.
    GstElementFactory* crop = gst_element_factory_find("videocrop");
    ASSERT_NE(crop, nullptr);
    GstPlugin* plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(crop));
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(gst_plugin_is_loaded(plugin));
    gst_object_unref(plugin);
    gst_object_unref(crop);
}

TEST(GstStartup, AWaiterWithoutAStartStartsIt) {
    if (gst_is_initialized()) GTEST_SKIP() << "needs a process in which GStreamer has not started";
    shell::wait_for_gstreamer();
    EXPECT_TRUE(shell::gstreamer_started());
    EXPECT_TRUE(gst_is_initialized());
}

}  // namespace

// No thread for the start (a thread limit): nothing counts as started, so a
// later ask starts it again, and a waiter whose own start fails as well
// initialises GStreamer itself instead of going on without it.
TEST(GstStartup, AStartWithoutAThreadIsAskedAgainAndAWaiterThenInitialisesItself) {
    if (gst_is_initialized()) GTEST_SKIP() << "needs a process in which GStreamer has not started";
    pellum::test::fail_std_thread_starts(2);
    shell::start_gstreamer({"videocrop"});
    EXPECT_FALSE(shell::gstreamer_started());
    EXPECT_EQ(pellum::test::pending_std_thread_failures(), 1);
    shell::wait_for_gstreamer();
    EXPECT_EQ(pellum::test::pending_std_thread_failures(), 0);
    EXPECT_TRUE(gst_is_initialized());
    EXPECT_TRUE(shell::gstreamer_started());
    shell::wait_for_gstreamer();
}

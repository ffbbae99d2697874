// The warning sound through the real GStreamer into its fake audio sink:
// plays to its end, failures on the
// bus, the critical sequence and its stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <gst/gst.h>

#include "PowerManager/events/battery_audio_player.hpp"
#include "core/environment.hpp"
#include "events_env.hpp"
#include "harness/thread_faults.hpp"

namespace pellum::pm {
namespace {

using Lines = std::vector<std::string>;

// Counts the pipeline's bus messages beside the player's own handler.
struct BusWatch {
    int stream_starts = 0;
    int ends = 0;
    int errors = 0;
    GstBus* bus;

    explicit BusWatch(BatteryAudioPlayer& player) : bus(gst_element_get_bus(player.pipeline())) {
        g_signal_connect(bus, "message", G_CALLBACK(on_message), this);
    }
    ~BusWatch() {
        g_signal_handlers_disconnect_by_data(bus, this);
        gst_object_unref(bus);
    }
    static void on_message(GstBus*, GstMessage* m, gpointer data) {
        auto* self = static_cast<BusWatch*>(data);
        switch (GST_MESSAGE_TYPE(m)) {
        case GST_MESSAGE_STREAM_START: ++self->stream_starts; break;
        case GST_MESSAGE_EOS: ++self->ends; break;
        case GST_MESSAGE_ERROR: ++self->errors; break;
        default: break;
        }
    }
};

GstState state_of(GstElement* pipeline) {
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &state, nullptr, 0);
    return state;
}

class Sound : public ::testing::Test {
protected:
    Sound() {
        test::use_fake_audio_sink();
        gst_init(nullptr, nullptr);
    }
    test::LogCapture log;
};

TEST_F(Sound, PlaysToItsEndAndRestsUntilTheNextWarning) {
    BatteryAudioPlayer player(PELLUM_PM_SOUND_FILE);
    ASSERT_TRUE(player.pipeline());
    EXPECT_EQ(state_of(player.pipeline()), GST_STATE_NULL);  // nothing opened before a warning
    BusWatch watch(player);
    log.start();
    bool ended[2] = {false, false};
    GstState after[2] = {GST_STATE_VOID_PENDING, GST_STATE_VOID_PENDING};
    for (int play = 0; play < 2; ++play) {
        player.play_once();
        ended[play] = pellum::test::iterate_until([&] { return watch.ends == play + 1; });
        after[play] = state_of(player.pipeline());
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{});  // state changes, tags and the end print nothing
    for (int play = 0; play < 2; ++play) {
        EXPECT_TRUE(ended[play]) << play;
        EXPECT_EQ(after[play], GST_STATE_NULL) << play;
    }
    EXPECT_EQ(watch.stream_starts, 2);  // the second warning played it from the start again
    EXPECT_EQ(watch.errors, 0);
}

TEST_F(Sound, AMissingFileIsReportedEachTimeAndTriedAgain) {
    pellum::test::TempDir dir;
    BatteryAudioPlayer player(dir / "LowBattery.mp3");
    ASSERT_TRUE(player.pipeline());  // the file is only opened by a play
    BusWatch watch(player);
    log.start();
    EXPECT_TRUE(player.play_once());
    ASSERT_TRUE(pellum::test::iterate_until([&] { return watch.errors == 1; }));
    pellum::test::iterate_for(std::chrono::milliseconds(50));
    EXPECT_EQ(state_of(player.pipeline()), GST_STATE_NULL);
    EXPECT_TRUE(player.play_once());
    ASSERT_TRUE(pellum::test::iterate_until([&] { return watch.errors == 2; }));
    pellum::test::iterate_for(std::chrono::milliseconds(50));
    Lines lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("GStreamer error: ", 0), 0u) << line;
        EXPECT_NE(line.find(", "), std::string::npos) << line;  // the debug detail follows
    }
    // A file put in place later is played by the next warning.
    std::filesystem::copy_file(PELLUM_PM_SOUND_FILE, dir / "LowBattery.mp3");
    EXPECT_TRUE(player.play_once());
    EXPECT_TRUE(pellum::test::iterate_until([&] { return watch.ends == 1; }));
}

TEST_F(Sound, APathIsNeverReadAsPipelineText) {
    pellum::test::TempDir dir;
    std::string odd = dir / "a ! fakesink name=x.mp3";
    std::filesystem::copy_file(PELLUM_PM_SOUND_FILE, odd);
    BatteryAudioPlayer player(odd);
    ASSERT_TRUE(player.pipeline());
    BusWatch watch(player);
    EXPECT_TRUE(player.play_once());
    EXPECT_TRUE(pellum::test::iterate_until([&] { return watch.ends == 1; }));
    EXPECT_EQ(watch.errors, 0);
}

TEST_F(Sound, TheCriticalSequencePlaysTwiceThenStops) {
    BatteryAudioPlayer player(PELLUM_PM_SOUND_FILE);
    BusWatch watch(player);
    play_battery_sound(player, true);
    ASSERT_TRUE(pellum::test::iterate_until([&] { return watch.stream_starts == 2; }));
    ASSERT_TRUE(pellum::test::iterate_until([&] { return watch.ends >= 1; }));
    pellum::test::iterate_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(watch.stream_starts, 2);
}

// Under a thread limit the critical warning still sounds, twice.
TEST_F(Sound, TheCriticalSequencePlaysWhenItsThreadCannotStart) {
    BatteryAudioPlayer player(PELLUM_PM_SOUND_FILE);
    BusWatch watch(player);
    pellum::test::fail_std_thread_starts(1);
    player.play_critical();
    EXPECT_EQ(pellum::test::pending_std_thread_failures(), 0);
    EXPECT_TRUE(pellum::test::iterate_until([&] { return watch.stream_starts == 2; }));
    player.stop();
}

TEST_F(Sound, StopSilencesAndDropsTheReplay) {
    BatteryAudioPlayer player(PELLUM_PM_SOUND_FILE);
    BusWatch watch(player);
    player.play_critical();
    ASSERT_TRUE(pellum::test::iterate_until([&] { return watch.stream_starts == 1; }));
    player.stop();
    EXPECT_EQ(state_of(player.pipeline()), GST_STATE_NULL);
    pellum::test::iterate_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(watch.stream_starts, 1);
}

// stop() while the replay is on its way to the main loop (posted by the
// worker, not yet armed): it is dropped when it arrives.
TEST_F(Sound, StopDropsAReplayStillQueuedForTheLoop) {
    BatteryAudioPlayer player(PELLUM_PM_SOUND_FILE);
    BusWatch watch(player);
    player.play_critical();
    // The loop does not run here, so the worker's replay waits in its queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (GST_STATE_TARGET(player.pipeline()) != GST_STATE_PLAYING && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(GST_STATE_TARGET(player.pipeline()), GST_STATE_PLAYING);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    player.stop();
    pellum::test::iterate_for(std::chrono::milliseconds(300));
    const int after_stop = watch.stream_starts;
    pellum::test::iterate_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(watch.stream_starts, after_stop);
    EXPECT_EQ(state_of(player.pipeline()), GST_STATE_NULL);
}

TEST(SoundWithoutPlugins, NoPipelineMeansSilentPlays) {
    // No plug-ins at all: the pipeline cannot be built.
    pellum::test::TempDir dir;
    pellum::set_env("GST_PLUGIN_SYSTEM_PATH_1_0", dir / "none");
    pellum::set_env("GST_PLUGIN_PATH_1_0", dir / "none");
    pellum::set_env("GST_REGISTRY_1_0", dir / "registry.bin");
    gst_init(nullptr, nullptr);
    test::LogCapture log;
    log.start();
    BatteryAudioPlayer player(PELLUM_PM_SOUND_FILE);
    EXPECT_FALSE(player.pipeline());
    EXPECT_FALSE(player.play_once());
    player.play_critical();
    pellum::test::iterate_for(std::chrono::milliseconds(1200));
    Lines lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Failed to setup GStreamer pipeline: no element \"filesrc\"");
}

}  // namespace
}  // namespace pellum::pm

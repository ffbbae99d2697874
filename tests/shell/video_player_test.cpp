// The embedded player with Debian's GStreamer and the committed video.
#include <gtest/gtest.h>

#include <gtkmm/viewport.h>
#include <gtkmm/window.h>

#include "gtkmm_init.hpp"
#include "harness/harness.hpp"
#include "shell/embed_basic_video_player.hpp"

using namespace pellum::test;
using namespace std::chrono_literals;

namespace {

std::string video() { return source_dir() + "/EmbarkoUtil/ui/assets/introvid.mp4"; }

struct Stage {
    GtkReady ready;
    Gtk::Window window;
    Gtk::Viewport* viewport = Gtk::make_managed<Gtk::Viewport>(Glib::RefPtr<Gtk::Adjustment>(), Glib::RefPtr<Gtk::Adjustment>());
    Stage() {
        window.set_default_size(640, 360);
        window.add(*viewport);
        window.show_all();
    }
};

TEST(VideoPlayer, PlaysTheIntroductionWithSoundToItsEnd) {
    Stage stage;
    int ends = 0;
    testing::internal::CaptureStdout();
    auto start = std::chrono::steady_clock::now();
    EmbedBasicVideoPlayer player(video(), *stage.viewport, [&] { ++ends; });
    // The sink's own widget is in the container, visible and expanding.
    Gtk::Widget* widget = stage.viewport->get_child();
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->get_visible());
    EXPECT_TRUE(widget->get_hexpand() && widget->get_vexpand());
    // Both streams get linked: the picture to the crop element, the sound to
    // the converter.
    GstElement* crop = player.videocrop.get();
    GstElement* convert = gst_bin_get_by_name(GST_BIN(player.pipeline.get()), "audioconvert");
    ASSERT_NE(convert, nullptr);
    EXPECT_TRUE(iterate_until(
        [&] {
            GstPad* a = gst_element_get_static_pad(crop, "sink");
            GstPad* b = gst_element_get_static_pad(convert, "sink");
            bool linked = gst_pad_is_linked(a) && gst_pad_is_linked(b);
            gst_object_unref(a);
            gst_object_unref(b);
            return linked || ends > 0;
        },
        10s));
    gst_object_unref(convert);
    ASSERT_TRUE(iterate_until([&] { return ends > 0; }, 15s));
    auto took = std::chrono::steady_clock::now() - start;
    iterate_for(300ms);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Video sona erdi\n");
    EXPECT_EQ(ends, 1);
    // Played in real time: the video lasts 3.5 s.
    EXPECT_GT(took, 3s);
    GstState state;
    gst_element_get_state(player.pipeline.get(), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
}

TEST(VideoPlayer, MissingFileLogsTheErrorAndReportsTheEndOnceLater) {
    Stage stage;
    int ends = 0;
    testing::internal::CaptureStdout();
    EmbedBasicVideoPlayer player("/nonexistent/introvid.mp4", *stage.viewport, [&] { ++ends; });
    EXPECT_EQ(ends, 0);  // never from inside the constructor
    ASSERT_TRUE(iterate_until([&] { return ends > 0; }, 10s));
    iterate_for(200ms);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(out.rfind("Hata: ", 0), 0u) << out;
    EXPECT_NE(out.find(", Detay: "), std::string::npos) << out;
    // One report, naming the file (GStreamer's debug text may span lines).
    EXPECT_EQ(out.find("Hata: ", 1), std::string::npos) << out;
    EXPECT_NE(out.find("/nonexistent/introvid.mp4"), std::string::npos) << out;
}

TEST(VideoPlayer, WithoutEndCallbackTheEndOnlyStopsThePipeline) {
    Stage stage;
    testing::internal::CaptureStdout();
    EmbedBasicVideoPlayer player("/nonexistent/introvid.mp4", *stage.viewport);
    ASSERT_TRUE(iterate_until(
        [&] {
            GstState state;
            gst_element_get_state(player.pipeline.get(), &state, nullptr, 0);
            return state == GST_STATE_NULL && player.pipeline->current_state == GST_STATE_NULL &&
                   testing::internal::GetCapturedStdout().size() > 0;
        },
        10s));
}

TEST(VideoPlayer, StopSilencesAPlayingVideoAndNoEndIsReported) {
    Stage stage;
    int ends = 0;
    EmbedBasicVideoPlayer player(video(), *stage.viewport, [&] { ++ends; });
    iterate_for(800ms);
    player.stop();
    iterate_for(4500ms);
    EXPECT_EQ(ends, 0);
    GstState state;
    gst_element_get_state(player.pipeline.get(), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
}

}  // namespace

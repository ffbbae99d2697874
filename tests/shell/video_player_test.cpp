// The embedded player with Debian's GStreamer and the committed video.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include <gtkmm/viewport.h>
#include <gtkmm/window.h>

#include "gtkmm_init.hpp"
#include "harness/harness.hpp"
#include "shell/embed_basic_video_player.hpp"
#include "test_media.hpp"

using namespace pellum::test;
using namespace std::chrono_literals;

namespace {

std::string video() { return source_dir() + "/EmbarkoUtil/ui/assets/introvid.mp4"; }

// Takes element factories out of GStreamer's registry for one test, as on a
// system without them, and puts them back afterwards. Their plugins are
// loaded first, so that loading one later cannot register them again.
struct HiddenElements {
    // Each entry holds the reference its lookup returned. That keeps the feature alive while the
    // registry no longer lists it, so the destructor can add the same object back.
    std::vector<GstPluginFeature*> hidden;
    explicit HiddenElements(const std::vector<const char*>& names) {
        gst_init(nullptr, nullptr);
        GstRegistry* registry = gst_registry_get();
        for (const char* name : names) {
            if (GstPluginFeature* f = gst_registry_lookup_feature(registry, name)) {
                // Loading returns a reference of its own, which is dropped at once because only
                // the side effect matters here: the plugin is now in memory.
                if (GstPluginFeature* loaded = gst_plugin_feature_load(f)) gst_object_unref(loaded);
                gst_object_unref(f);
            }
            // The name is looked up again because loading a plugin can replace the registry's
            // entry. The feature to remove is the one listed now, not the one found before
            // loading.
            GstPluginFeature* f = gst_registry_lookup_feature(registry, name);
            // A name the system does not have fails the test but does not stop the loop, since
            // GoogleTest's fatal assertions cannot be used in a constructor.
            EXPECT_NE(f, nullptr) << name;
            if (!f) continue;
            gst_registry_remove_feature(registry, f);
            hidden.push_back(f);
        }
        // Proves the removal from the user's side: a factory that could still be found would let
        // the player build the element, and the test would prove nothing.
        for (const char* name : names) EXPECT_EQ(gst_element_factory_find(name), nullptr) << name;
    }
    ~HiddenElements() {
        for (GstPluginFeature* f : hidden) {
            // The registry takes its own reference when the feature is added, so the one kept in
            // hidden is released afterwards.
            gst_registry_add_feature(gst_registry_get(), f);
            gst_object_unref(f);
        }
    }
};

bool has_element(EmbedBasicVideoPlayer& player, const char* name) {
    // The search goes by element name, not by factory, and descends into nested bins. It returns a
    // new reference, released here; after that the pointer is only compared with null.
    GstElement* e = gst_bin_get_by_name(GST_BIN(player.pipeline.get()), name);
    if (e) gst_object_unref(e);
    return e != nullptr;
}

bool pad_linked(GstElement* element, const char* pad_name) {
    GstPad* pad = gst_element_get_static_pad(element, pad_name);
    // A pad that does not exist counts as not linked, so callers can poll without a separate
    // check.
    bool linked = pad && gst_pad_is_linked(pad);
    if (pad) gst_object_unref(pad);
    return linked;
}

struct Stage {
    // Members are built in this order and destroyed in reverse, so GTK is ready before the window
    // exists and stays so until it is gone. Tests declare the Stage before the player, so the
    // container also outlives the player that uses it.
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
    // Capturing starts before the player is built, so lines printed by its constructor count in
    // the exact comparison of the output too.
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
            // Playback that ends early also stops this wait. A failure then shows in the
            // comparison of the output below, not as ten seconds of waiting.
            return linked || ends > 0;
        },
        10s));
    gst_object_unref(convert);
    ASSERT_TRUE(iterate_until([&] { return ends > 0; }, 15s));
    auto took = std::chrono::steady_clock::now() - start;
    // Keeps going a little after the first report, so that a second one would be counted before
    // ends is compared with 1.
    iterate_for(300ms);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Video sona erdi\n");
    EXPECT_EQ(ends, 1);
    // Played in real time: the video lasts 3.5 s.
    EXPECT_GT(took, 3s);
    GstState state;
    // A timeout of 0 reads the state as it is now, without waiting for a change to finish.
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
    // With no callback there is nothing to count, so the end is recognised by the pipeline's
    // return to the null state and by the printed text.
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
    // Together with the 800 ms before the stop this makes 5.3 s, well past the video's 3.5 s, so a
    // video that had kept playing would have reported its end by now.
    iterate_for(4500ms);
    EXPECT_EQ(ends, 0);
    GstState state;
    gst_element_get_state(player.pipeline.get(), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
}

TEST(VideoPlayer, GtksinkRoadConvertsThePictureSoFramesReachTheSink) {
    using Choice = EmbedBasicVideoPlayer::SinkChoice;
    struct Case {
        const char* name;
        std::vector<const char*> hidden;
        Choice choice;
    };
    // The plain choice (a software renderer) takes gtksink although the GL
    // sink is there; the GL choice takes it only when the GL sink is missing.
    const std::vector<Case> cases = {
        {"software renderer", {}, Choice::plain_first},
        {"no gtkglsink", {"gtkglsink"}, Choice::gl_first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the Stage and the player, so the features return to the registry only
        // after both are destroyed. It stays empty for the case that hides nothing.
        std::optional<HiddenElements> hide;
        if (!c.hidden.empty()) hide.emplace(c.hidden);
        Stage stage;
        int ends = 0;
        testing::internal::CaptureStdout();
        EmbedBasicVideoPlayer player(video(), *stage.viewport, [&] { ++ends; }, c.choice);
        ASSERT_NE(player.pipeline, nullptr);
        EXPECT_FALSE(has_element(player, "glsinkbin"));
        GstElement* sink = gst_bin_get_by_name(GST_BIN(player.pipeline.get()), "gtksink");
        ASSERT_NE(sink, nullptr);
        ASSERT_NE(stage.viewport->get_child(), nullptr);
        EXPECT_TRUE(stage.viewport->get_child()->get_visible());
        // The probe is a plain C callback and so a lambda without captures, which can still reach
        // a static. It is atomic because buffers pass the pad on a streaming thread while the test
        // reads the count on its own.
        static std::atomic<int> frames;
        // The static outlives one turn of the loop, so without this reset the second case would
        // start with the frames of the first.
        frames = 0;
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer) {
                ++frames;
                return GST_PAD_PROBE_OK;
            },
            nullptr, nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
        ASSERT_TRUE(iterate_until([&] { return ends > 0; }, 15s));
        iterate_for(200ms);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Video sona erdi\n");
        EXPECT_EQ(ends, 1);
        // The probe is added only after the constructor has returned and may miss the first
        // pictures, so this asks for a clear flow of frames and not an exact number.
        EXPECT_GT(frames.load(), 10);
    }
}

TEST(VideoPlayer, PlainChoiceWithoutGtksinkTakesTheGlRoad) {
    HiddenElements no_plain({"gtksink"});
    Stage stage;
    int ends = 0;
    testing::internal::CaptureStdout();
    EmbedBasicVideoPlayer player(video(), *stage.viewport, [&] { ++ends; }, EmbedBasicVideoPlayer::SinkChoice::plain_first);
    ASSERT_NE(player.pipeline, nullptr);
    EXPECT_TRUE(has_element(player, "glsinkbin"));
    ASSERT_TRUE(iterate_until([&] { return ends > 0; }, 15s));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Video sona erdi\n");
}

TEST(VideoPlayer, MissingSinkOrPipelineElementsPlayNothingAndNeverReportAnEnd) {
    struct Case {
        std::vector<const char*> hidden;
        std::string line;
        // False when the sink itself cannot be made, as there is no widget to place. True when a
        // later element is missing, because the sink's widget is already in the container by then.
        bool widget_in_container;
    };
    const std::vector<Case> cases = {
        // gtkglsink without glsinkbin: gtksink is not tried.
        {{"glsinkbin"}, "Video çıkış öğesi (sink) oluşturulamadı\n", false},
        {{"gtkglsink", "gtksink"}, "Video çıkış öğesi (sink) oluşturulamadı\n", false},
        {{"videocrop"}, "Video boru hattı öğeleri oluşturulamadı\n", true},
        {{"decodebin"}, "Video boru hattı öğeleri oluşturulamadı\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hidden.front());
        HiddenElements hide(c.hidden);
        Stage stage;
        int ends = 0;
        testing::internal::CaptureStdout();
        EmbedBasicVideoPlayer player(video(), *stage.viewport, [&] { ++ends; });
        // Time for a late message or end report to arrive; the output must still be the single
        // line and the count still 0.
        iterate_for(1500ms);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(ends, 0);
        Gtk::Widget* widget = stage.viewport->get_child();
        EXPECT_EQ(widget != nullptr, c.widget_in_container);
        if (widget) {
            EXPECT_TRUE(widget->get_visible());
        }
    }
}

TEST(VideoPlayer, WithoutAudioElementsThePicturePlaysSilentlyToItsEnd) {
    for (const char* missing : {"audioconvert", "autoaudiosink"}) {
        SCOPED_TRACE(missing);
        HiddenElements hide({missing});
        Stage stage;
        int ends = 0;
        testing::internal::CaptureStdout();
        EmbedBasicVideoPlayer player(video(), *stage.viewport, [&] { ++ends; });
        // Whichever of the two is missing, neither may be in the pipeline: half a sound branch
        // could not play anything.
        EXPECT_FALSE(has_element(player, "audioconvert"));
        EXPECT_FALSE(has_element(player, "autoaudiosink"));
        bool crop_linked = false;
        ASSERT_TRUE(iterate_until(
            [&] {
                // The link is noted while the video runs and then remembered, because decodebin's
                // pads go away when the pipeline is stopped and a look after the end could find
                // none.
                crop_linked = crop_linked || pad_linked(player.videocrop.get(), "sink");
                return ends > 0;
            },
            15s));
        iterate_for(200ms);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Ses öğeleri oluşturulamadı, video sessiz oynatılacak\nVideo sona erdi\n");
        EXPECT_EQ(ends, 1);
        EXPECT_TRUE(crop_linked);
    }
}

TEST(VideoPlayer, FileWithoutSoundDropsTheSoundBranchAndPlaysToItsEnd) {
    TempDir dir;
    std::string path = dir / "picture-only.mkv";
    // A fatal failure inside the helper only returns from the helper. This wrapper ends the test
    // as well, so the player is not started on a file that was not made.
    ASSERT_NO_FATAL_FAILURE(make_picture_only_video(path));

    Stage stage;
    int ends = 0;
    testing::internal::CaptureStdout();
    EmbedBasicVideoPlayer player(path, *stage.viewport, [&] { ++ends; });
    // The sound branch is there at first, so its absence at the end shows that it was removed and
    // not that it was never built.
    EXPECT_TRUE(has_element(player, "audioconvert"));
    bool crop_linked = false;
    bool reached_playing = false;
    bool ended = iterate_until(
        [&] {
            crop_linked = crop_linked || pad_linked(player.videocrop.get(), "sink");
            // A sink that gets no data never finishes its preroll and holds the whole pipeline
            // below PLAYING. Reaching that state therefore shows that the unfed audio sink no
            // longer blocks the picture.
            reached_playing = reached_playing || player.pipeline->current_state == GST_STATE_PLAYING;
            return ends > 0;
        },
        15s);
    iterate_for(200ms);
    std::string out = testing::internal::GetCapturedStdout();
    // The result of the wait is checked only here, after capturing has ended, so that a timeout
    // can show what the player printed.
    ASSERT_TRUE(ended) << out;
    EXPECT_TRUE(crop_linked);
    EXPECT_TRUE(reached_playing);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(out, "Video sona erdi\n");
    // The unfed sound branch has left the pipeline.
    EXPECT_FALSE(has_element(player, "audioconvert"));
    EXPECT_FALSE(has_element(player, "autoaudiosink"));
}

}  // namespace

/*
 * Plays one sound file through a GStreamer pipeline that is kept between plays and put back to
 * NULL when the sound ends or fails. Bus messages arrive on the main loop and do that reset. A
 * critical warning starts its first play on a worker, then posts back to the main loop to time the
 * second. A generation counter lets a stop cancel those steps while they are under way.
 */
#include "battery_audio_player.hpp"

#include <algorithm>

#include <gst/gst.h>

#include "core/log.hpp"
#include "core/main_loop.hpp"

namespace pellum::pm {

BatteryAudioPlayer::BatteryAudioPlayer(std::string sound_path) : sound_path_(std::move(sound_path)) {
    _setup_pipeline();
}

BatteryAudioPlayer::~BatteryAudioPlayer() {
    // The timer holds a bare pointer to this object, so it must go before the object does.
    if (replay_source_) g_source_remove(replay_source_);
    if (!pipeline_) return;
    // GStreamer requires an element to be in NULL before its last reference is dropped.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (GstBus* bus = gst_element_get_bus(pipeline_)) {
        g_signal_handlers_disconnect_by_data(bus, this);
        gst_bus_remove_signal_watch(bus);
        gst_object_unref(bus);
    }
    gst_object_unref(pipeline_);
}

namespace {

// decodebin's audio pad appears at every play, after each return to NULL;
// it is linked each time (a link made once by a launch line would leave the
// second play "not-linked").
void link_decoded(GstElement*, GstPad* pad, gpointer convert) {
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(convert), "sink");
    // Only the first pad is linked; a file with further streams leaves their pads unconnected. The
    // sink pad reference taken above is ours to release.
    if (!gst_pad_is_linked(sink)) gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

}  // namespace

// filesrc location={sound_path} ! decodebin ! audioconvert ! audioresample ! autoaudiosink,
// built element by element: the path is a property, never pipeline text.
void BatteryAudioPlayer::_setup_pipeline() {
    const char* names[] = {"filesrc", "decodebin", "audioconvert", "audioresample", "autoaudiosink"};
    // Starts as all null, so the clean-up below can skip the elements not yet made.
    GstElement* elements[5] = {};
    for (int i = 0; i < 5; ++i) {
        elements[i] = gst_element_factory_make(names[i], nullptr);
        if (!elements[i]) {
            for (GstElement* e : elements)
                if (e) gst_object_unref(e);
            log_line(std::string("Failed to setup GStreamer pipeline: no element \"") + names[i] + "\"");
            return;
        }
    }
    auto [source, decode, convert, resample, sink] = elements;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    // The bin takes ownership of the elements, so from here on releasing the pipeline releases
    // them too.
    gst_bin_add_many(GST_BIN(pipeline), source, decode, convert, resample, sink, nullptr);
    // decodebin to audioconvert is missing here on purpose: decodebin has no source pad until it
    // has seen the data.
    if (!gst_element_link(source, decode) || !gst_element_link_many(convert, resample, sink, nullptr)) {
        gst_object_unref(pipeline);
        log_line("Failed to setup GStreamer pipeline: the elements do not link");
        return;
    }
    g_object_set(source, "location", sound_path_.c_str(), nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(link_decoded), convert);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_add_signal_watch(bus);
    g_signal_connect(bus, "message",
                     G_CALLBACK(+[](GstBus*, GstMessage* message, gpointer self) {
                         guarded("sound", [&] { static_cast<BatteryAudioPlayer*>(self)->_on_message(message); });
                     }),
                     this);
    gst_object_unref(bus);
    // Set only once everything is built; after an earlier return it stays null, which makes
    // play_once() return false.
    pipeline_ = pipeline;
}

void BatteryAudioPlayer::_on_message(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        // Back in NULL the pipeline lets go of the file and audio output, and the next play begins
        // from the start.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        break;
    case GST_MESSAGE_ERROR: {
        GError* err = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &err, &debug);
        // GStreamer's debug detail may span lines; the log keeps one line per message.
        std::string detail = debug ? debug : "None";
        std::replace(detail.begin(), detail.end(), '\n', ' ');
        log_line(std::string("GStreamer error: ") + (err ? err->message : "unknown error") + ", " + detail);
        if (err) g_error_free(err);
        g_free(debug);
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        break;
    }
    default:
        break;
    }
}

bool BatteryAudioPlayer::play_once() {
    if (!pipeline_) return false;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
    // A file that cannot be played is told by the bus, as an error message.
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    return true;
}

void BatteryAudioPlayer::play_critical() {
    // Taken on the caller's side before the worker starts, so a stop() from now on makes the
    // number differ and the sequence gives up.
    unsigned generation = generation_.load();
    auto sequence = [this, generation] {
        if (generation_.load() != generation) return;
        play_once();
        // replay_source_ belongs to the main loop, so the timer is set there and not on the
        // worker.
        post_to_main([this, generation] {
            // Checked again because stop() may have run between the first play and this callback.
            if (generation_.load() != generation) return;
            // Two critical warnings close together leave one pending replay, not two.
            if (replay_source_) g_source_remove(replay_source_);
            replay_source_ = g_timeout_add(
                1000,
                +[](gpointer self) -> gboolean {
                    auto* player = static_cast<BatteryAudioPlayer*>(self);
                    // The source ends when this returns, so its id is cleared first; otherwise a
                    // later stop() would remove an id that no longer exists.
                    player->replay_source_ = 0;
                    guarded("sound", [&] { player->play_once(); });
                    return G_SOURCE_REMOVE;
                },
                this);
        });
    };
    // No thread: the warning still sounds, started from here.
    if (!run_worker("sound", sequence)) sequence();
}

void BatteryAudioPlayer::stop() {
    // Counted up even with no timer pending, since a first play may still be waiting on the
    // worker.
    ++generation_;
    if (replay_source_) {
        g_source_remove(replay_source_);
        replay_source_ = 0;
    }
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
}

void play_battery_sound(BatteryAudioPlayer& player, bool is_critical) {
    if (is_critical) player.play_critical();
    else player.play_once();
}

}  // namespace pellum::pm

#include "battery_audio_player.hpp"

#include <gst/gst.h>

#include "core/log.hpp"
#include "core/main_loop.hpp"

namespace pellum::pm {

BatteryAudioPlayer::BatteryAudioPlayer(std::string sound_path) : sound_path_(std::move(sound_path)) {
    _setup_pipeline();
}

BatteryAudioPlayer::~BatteryAudioPlayer() {
    if (replay_source_) g_source_remove(replay_source_);
    if (!pipeline_) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (GstBus* bus = gst_element_get_bus(pipeline_)) {
        g_signal_handlers_disconnect_by_data(bus, this);
        gst_bus_remove_signal_watch(bus);
        gst_object_unref(bus);
    }
    gst_object_unref(pipeline_);
}

void BatteryAudioPlayer::_setup_pipeline() {
    // The file is named in the element's properties, not in a launch line, so
    // no character of the path can change the pipeline's shape.
    GError* error = nullptr;
    GstElement* pipeline =
        gst_parse_launch("filesrc name=source ! decodebin ! audioconvert ! audioresample ! autoaudiosink", &error);
    if (!pipeline || error) {
        std::string text = error ? error->message : "no pipeline";
        if (error) g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        log_line("Failed to setup GStreamer pipeline: " + text);
        return;
    }
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    g_object_set(source, "location", sound_path_.c_str(), nullptr);
    gst_object_unref(source);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_add_signal_watch(bus);
    g_signal_connect(bus, "message",
                     G_CALLBACK(+[](GstBus*, GstMessage* message, gpointer self) {
                         guarded("sound", [&] { static_cast<BatteryAudioPlayer*>(self)->_on_message(message); });
                     }),
                     this);
    gst_object_unref(bus);
    pipeline_ = pipeline;
}

void BatteryAudioPlayer::_on_message(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        break;
    case GST_MESSAGE_ERROR: {
        GError* err = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &err, &debug);
        log_line(std::string("GStreamer error: ") + (err ? err->message : "unknown error") + ", " +
                 (debug ? debug : "None"));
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
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        log_line("Error playing sound: could not start the pipeline");
        return false;
    }
    return true;
}

void BatteryAudioPlayer::play_critical() {
    unsigned generation = generation_.load();
    run_worker("sound", [this, generation] {
        if (generation_.load() != generation) return;
        play_once();
        post_to_main([this, generation] {
            if (generation_.load() != generation) return;
            if (replay_source_) g_source_remove(replay_source_);
            replay_source_ = g_timeout_add(
                1000,
                +[](gpointer self) -> gboolean {
                    auto* player = static_cast<BatteryAudioPlayer*>(self);
                    player->replay_source_ = 0;
                    guarded("sound", [&] { player->play_once(); });
                    return G_SOURCE_REMOVE;
                },
                this);
        });
    });
}

void BatteryAudioPlayer::stop() {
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

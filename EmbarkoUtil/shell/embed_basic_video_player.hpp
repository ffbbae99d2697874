#pragma once
// Plays one media file, picture and sound, inside a GTK container the caller
// supplies, and reports the end (or a failure) of playback on the main loop.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gtk/gtk.h>
#include <gtkmm/container.h>

#include "shell/gst_ptr.hpp"

class EmbedBasicVideoPlayer {
public:
    // Which video sink is tried first. gtkglsink gives the window a GL
    // context for good, and on a software renderer every later repaint of the
    // window then goes through GL; there the picture takes gtksink.
    enum class SinkChoice { gl_first, plain_first };

    // Builds the pipeline, puts the sink's own widget into `parent` and starts
    // playback before returning. `eos_func` runs on the main loop after each
    // end-of-stream (directly) or error (as an idle call), once the pipeline
    // has been stopped. Construction failures are only logged. Waits for
    // GStreamer's initialisation when it is still running.
    EmbedBasicVideoPlayer(std::string path, Gtk::Container& parent, std::function<void()> eos_func = nullptr,
                          SinkChoice choice = SinkChoice::gl_first);
    ~EmbedBasicVideoPlayer();
    EmbedBasicVideoPlayer(const EmbedBasicVideoPlayer&) = delete;
    EmbedBasicVideoPlayer& operator=(const EmbedBasicVideoPlayer&) = delete;

    // The element factories the constructor makes, on either sink road.
    static std::vector<std::string> element_factories();

    // Stops playback (NULL state), so nothing more is heard or reported. The
    // wizard calls it when its own time-out ends the introduction first.
    void stop();

    Gtk::Container* PARENT;
    std::string PATH;
    std::function<void()> eos_func;
    shell::GstPtr<GstElement> pipeline;
    shell::GstPtr<GstElement> source;
    shell::GstPtr<GstElement> decodebin;
    shell::GstPtr<GstElement> videocrop;

private:
    struct Sink {
        shell::GstPtr<GstElement> element;
        // Only on the gtksink road: that sink takes no GL or odd formats, so
        // the picture is converted before it.
        shell::GstPtr<GstElement> converter;
    };
    Sink create_gtk_widget(SinkChoice choice);
    void create_audio_elements();
    static void on_pad_added(GstElement* src, GstPad* new_pad, gpointer self);
    static void on_audio_pad_added(GstElement* decodebin, GstPad* pad, gpointer audioconvert);
    static void on_no_more_pads(GstElement* decodebin, gpointer self);
    void drop_unlinked_sound();
    static void on_message(GstBus* bus, GstMessage* message, gpointer self);
    void handle_message(GstMessage* message);

    shell::GstPtr<GstElement> audioconvert_;
    shell::GstPtr<GstElement> audiosink_;
    shell::GstPtr<GstElement> sink_;
    shell::GstPtr<GstElement> converter_;
    shell::GstPtr<GstBus> bus_;
    gulong bus_handler_ = 0;
    // Cleared at destruction, so an error report still queued on the main
    // loop finds the player gone and does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

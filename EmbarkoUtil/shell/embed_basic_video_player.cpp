/*
 * Plays a video file inside a GTK container and tells its owner when playback ends. The
 * constructor picks a sink, embeds its widget, assembles the pipeline and starts it. The decoder's
 * pads appear later on a streaming thread, where callbacks link them to the picture and sound
 * branches. Bus messages arrive through the main loop; both the end of the stream and an error
 * stop the pipeline and lead to eos_func, so the owner moves on either way. Work posted from
 * callbacks carries the alive_ flag, which the destructor clears first.
 */
#include "shell/embed_basic_video_player.hpp"

#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "shell/gst_startup.hpp"

using shell::GstPtr;
using shell::make_element;

namespace {
constexpr const char* kSinkFailure = "Video çıkış öğesi (sink) oluşturulamadı";
constexpr const char* kElementsFailure = "Video boru hattı öğeleri oluşturulamadı";
constexpr const char* kAudioFailure = "Ses öğeleri oluşturulamadı, video sessiz oynatılacak";

// The GTK widget a sink element provides through its "widget" property;
// the property hands us a reference of our own.
GtkWidget* sink_widget(GstElement* gtk_sink) {
    // Stays null if the property yields nothing; create_gtk_widget tests for that.
    GtkWidget* widget = nullptr;
    g_object_get(gtk_sink, "widget", &widget, nullptr);
    return widget;
}
}  // namespace

EmbedBasicVideoPlayer::EmbedBasicVideoPlayer(std::string path, Gtk::Container& parent, std::function<void()> eos,
                                             SinkChoice choice)
    : PARENT(&parent), PATH(std::move(path)), eos_func(std::move(eos)) {
    // GStreamer may still be initialising on a worker, so this must come before the first element
    // is made.
    shell::wait_for_gstreamer();

    Sink sink = create_gtk_widget(choice);
    // On this return pipeline and bus_ stay null, which stop() and the destructor test for.
    // Without a bus nothing reaches eos_func.
    if (!sink.element) {
        pellum::log_line(kSinkFailure);
        return;
    }
    sink_ = std::move(sink.element);
    converter_ = std::move(sink.converter);

    pipeline.reset(gst_pipeline_new("pipeline"));
    // gst_pipeline_new returns a floating reference; sinking it makes it one that the smart
    // pointer owns.
    if (pipeline) gst_object_ref_sink(pipeline.get());
    source = make_element("filesrc", "source");
    decodebin = make_element("decodebin", "decoder");
    videocrop = make_element("videocrop", "videocrop");
    if (!pipeline || !source || !decodebin || !videocrop) {
        pellum::log_line(kElementsFailure);
        return;
    }
    g_object_set(source.get(), "location", PATH.c_str(), nullptr);

    // Elements must share a bin before they can be linked, so all additions come before the links
    // below.
    GstBin* bin = GST_BIN(pipeline.get());
    gst_bin_add(bin, source.get());
    gst_bin_add(bin, decodebin.get());
    gst_bin_add(bin, videocrop.get());
    if (converter_) gst_bin_add(bin, converter_.get());
    gst_bin_add(bin, sink_.get());

    // Only the source side is linked here. decodebin has no output pads until it has examined the
    // stream, so its link to videocrop is left to on_pad_added.
    gst_element_link(source.get(), decodebin.get());
    if (converter_) {
        gst_element_link(videocrop.get(), converter_.get());
        gst_element_link(converter_.get(), sink_.get());
    } else {
        gst_element_link(videocrop.get(), sink_.get());
    }
    g_signal_connect(decodebin.get(), "pad-added", G_CALLBACK(on_pad_added), this);

    // Connects its pad handler after the video one, so each new pad is offered to the crop element
    // first and to audioconvert second. A sound pad is refused by the former and taken by the
    // latter. It must also run before PLAYING, or pads could appear with no sound handler
    // attached.
    create_audio_elements();

    bus_.reset(gst_element_get_bus(pipeline.get()));
    // Makes the bus emit its messages as signals from the main loop; the destructor undoes it with
    // the matching remove call.
    gst_bus_add_signal_watch(bus_.get());
    bus_handler_ = g_signal_connect(bus_.get(), "message", G_CALLBACK(on_message), this);

    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
}

// Order matters: clearing the flag disarms posted tasks, disconnecting the handler stops messages,
// and the NULL state ends the streaming threads, whose callbacks hold a raw pointer to this
// object, before the members go away.
EmbedBasicVideoPlayer::~EmbedBasicVideoPlayer() {
    *alive_ = false;
    if (bus_) {
        if (bus_handler_) g_signal_handler_disconnect(bus_.get(), bus_handler_);
        gst_bus_remove_signal_watch(bus_.get());
    }
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

// Matches the factory names this class passes to make_element, and the controller hands the list
// to start_gstreamer. An element added to the pipeline belongs here too.
std::vector<std::string> EmbedBasicVideoPlayer::element_factories() {
    return {"gtkglsink", "glsinkbin", "gtksink", "videoconvert", "filesrc", "decodebin", "videocrop", "audioconvert",
            "autoaudiosink"};
}

// Ends playback without calling eos_func.
void EmbedBasicVideoPlayer::stop() {
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

// Chooses between two sinks: gtkglsink wrapped in glsinkbin, or gtksink with a videoconvert before
// it. Each choice falls back to the other when its first element cannot be made. An empty element
// in the result means no usable sink; on success the sink's widget is already in PARENT.
EmbedBasicVideoPlayer::Sink EmbedBasicVideoPlayer::create_gtk_widget(SinkChoice choice) {
    Sink sink;
    GtkWidget* widget = nullptr;
    GstPtr<GstElement> plain;
    // Without gtksink the plain choice takes the GL road after all.
    if (choice == SinkChoice::plain_first) plain = make_element("gtksink", "gtksink");
    if (!plain) {
        if (auto glsink = make_element("gtkglsink", "gtkglsink")) {
            auto bin = make_element("glsinkbin", "glsinkbin");
            if (!bin) return {};
            g_object_set(bin.get(), "sink", glsink.get(), nullptr);
            // The widget comes from the inner sink, while the wrapping bin is what goes into the
            // pipeline.
            widget = sink_widget(glsink.get());
            sink.element = std::move(bin);
        } else {
            plain = make_element("gtksink", "gtksink");
            if (!plain) return {};
        }
    }
    if (plain) {
        widget = sink_widget(plain.get());
        sink.element = std::move(plain);
        // gtksink accepts few raw formats, so decoded frames need converting first; glsinkbin does
        // its own upload and conversion, and its converter stays null.
        sink.converter = make_element("videoconvert", "videoconvert");
    }
    g_object_set(sink.element.get(), "force-aspect-ratio", TRUE, nullptr);
    if (widget) {
        gtk_widget_set_visible(widget, TRUE);
        g_object_set(widget, "expand", TRUE, nullptr);
        gtk_container_add(PARENT->gobj(), widget);
        // Drops the reference from sink_widget; the container now holds its own.
        g_object_unref(widget);
    }
    return sink;
}

// Sound is optional: if either element is missing, no handler is connected, both members stay null
// and the picture plays silently.
void EmbedBasicVideoPlayer::create_audio_elements() {
    auto convert = make_element("audioconvert", "audioconvert");
    auto audiosink = make_element("autoaudiosink", "autoaudiosink");
    if (!convert || !audiosink) {
        pellum::log_line(kAudioFailure);
        return;
    }
    gst_bin_add(GST_BIN(pipeline.get()), convert.get());
    gst_bin_add(GST_BIN(pipeline.get()), audiosink.get());
    g_signal_connect(decodebin.get(), "pad-added", G_CALLBACK(on_audio_pad_added), convert.get());
    g_signal_connect(decodebin.get(), "no-more-pads", G_CALLBACK(on_no_more_pads), this);
    gst_element_link(convert.get(), audiosink.get());
    audioconvert_ = std::move(convert);
    audiosink_ = std::move(audiosink);
}

// Streaming thread: GStreamer objects only. A pad whose format cannot meet
// the crop element's input is refused by gst_pad_link and left alone.
void EmbedBasicVideoPlayer::on_pad_added(GstElement*, GstPad* new_pad, gpointer self_ptr) {
    auto* self = static_cast<EmbedBasicVideoPlayer*>(self_ptr);
    // Looked up by the element name given in the constructor, so the two strings must agree.
    GstPtr<GstElement> crop(gst_bin_get_by_name(GST_BIN(self->pipeline.get()), "videocrop"));
    if (!crop) return;
    GstPtr<GstPad> sink(gst_element_get_static_pad(crop.get(), "sink"));
    // A sink pad takes one link, so the first picture stream wins and later ones stay unconnected.
    if (sink && !gst_pad_is_linked(sink.get())) gst_pad_link(new_pad, sink.get());
}

void EmbedBasicVideoPlayer::on_audio_pad_added(GstElement*, GstPad* pad, gpointer audioconvert) {
    GstPtr<GstPad> sink(gst_element_get_static_pad(GST_ELEMENT(audioconvert), "sink"));
    if (sink && !gst_pad_is_linked(sink.get())) gst_pad_link(pad, sink.get());
}

// Streaming thread, once every stream has its pad. A file without sound
// leaves the sound branch unfed, and a sink that never gets data keeps the
// whole pipeline from PLAYING; the branch is taken out on the main loop.
void EmbedBasicVideoPlayer::on_no_more_pads(GstElement*, gpointer self_ptr) {
    auto* self = static_cast<EmbedBasicVideoPlayer*>(self_ptr);
    // The closure shares ownership of the flag, so it can still be read after the player is gone.
    // The flag is tested on the main loop, not here.
    pellum::post_to_main([alive = self->alive_, self] {
        if (*alive) self->drop_unlinked_sound();
    });
}

void EmbedBasicVideoPlayer::drop_unlinked_sound() {
    // A chained file can announce its last pad more than once.
    if (!audioconvert_ || !pipeline || GST_OBJECT_PARENT(audioconvert_.get()) != GST_OBJECT(pipeline.get())) return;
    GstPtr<GstPad> input(gst_element_get_static_pad(audioconvert_.get(), "sink"));
    if (!input || gst_pad_is_linked(input.get())) return;
    for (GstElement* e : {audiosink_.get(), audioconvert_.get()}) {
        // An element must be in the NULL state before it is let go; gst_bin_remove also undoes the
        // link between the two.
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline.get()), e);
    }
}

void EmbedBasicVideoPlayer::on_message(GstBus*, GstMessage* message, gpointer self) {
    pellum::guarded("video", [&] { static_cast<EmbedBasicVideoPlayer*>(self)->handle_message(message); });
}

void EmbedBasicVideoPlayer::handle_message(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            pellum::log_line("Video sona erdi");
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
            if (eos_func) eos_func();
            break;
        case GST_MESSAGE_ERROR: {
            GError* err = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &err, &debug);
            std::string line = "Hata: ";
            // Both texts may be null, and appending a null pointer to a std::string is undefined.
            line += err && err->message ? err->message : "";
            line += ", Detay: ";
            line += debug ? debug : "";
            // g_error_free needs a non-null error, whereas g_free accepts null.
            if (err) g_error_free(err);
            g_free(debug);
            pellum::log_line(line);
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
            if (eos_func) {
                // Posted rather than called directly as at the end of the stream. The callback is
                // copied, and the flag cancels it if the player is destroyed before the main loop
                // gets to it.
                pellum::post_to_main([alive = alive_, fn = eos_func] {
                    if (*alive) fn();
                });
            }
            break;
        }
        default:
            break;
    }
}

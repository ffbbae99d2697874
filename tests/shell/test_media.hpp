#pragma once
// Small media files made with GStreamer itself for the player's tests.
#include <string>

#include <gst/gst.h>
#include <gtest/gtest.h>

// A picture-only file (raw video in Matroska: base and good plug-ins only)
// of `frames` pictures at `rate` per second: one second by default.
inline void make_picture_only_video(const std::string& path, int frames = 20, int rate = 20) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* maker = gst_parse_launch(
        ("videotestsrc num-buffers=" + std::to_string(frames) +
         " ! video/x-raw,format=I420,width=160,height=90,framerate=" + std::to_string(rate) +
         "/1 ! matroskamux ! filesink location=" + path).c_str(),
        &error);
    ASSERT_NE(maker, nullptr) << (error ? error->message : "");
    gst_element_set_state(maker, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(maker);
    GstMessage* done = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(done), GST_MESSAGE_EOS);
    gst_message_unref(done);
    gst_object_unref(bus);
    gst_element_set_state(maker, GST_STATE_NULL);
    gst_object_unref(maker);
}

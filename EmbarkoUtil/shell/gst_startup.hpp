#pragma once
// GStreamer's initialisation, started on a worker when the wizard starts: on
// a fresh HOME it is a full scan of the plugins, which then runs while the
// first screens are up instead of freezing the window when the video comes.

namespace shell {

// Starts gst_init on a worker, once per process; later calls do nothing.
void start_gstreamer();

// True once start_gstreamer (or wait_for_gstreamer) has been called.
bool gstreamer_started();

// Returns once GStreamer is initialised, starting its initialisation first
// when nobody has; blocks only while the worker is still at it. Every user of
// GStreamer calls this instead of gst_init.
void wait_for_gstreamer();

}  // namespace shell

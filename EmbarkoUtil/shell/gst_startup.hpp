#pragma once
// GStreamer's initialisation, started on a worker when the wizard starts: on
// a fresh HOME it is a full scan of the plugins, which then runs while the
// first screens are up instead of freezing the window when the video comes.

#include <string>
#include <vector>

namespace shell {

// Starts gst_init on a worker, once per process; later calls do nothing.
// The worker then loads the plugins of the element factories named in
// `preload`, so making those elements later on the main thread loads no
// library there.
void start_gstreamer(std::vector<std::string> preload = {});

// True once start_gstreamer (or wait_for_gstreamer) has been called and its
// worker started (or the initialisation ran in wait_for_gstreamer).
bool gstreamer_started();

// Returns once GStreamer is initialised, starting its initialisation first
// when nobody has (on this thread when no worker can start); blocks only
// while the worker is still at it. Every user of
// GStreamer calls this instead of gst_init.
void wait_for_gstreamer();

}  // namespace shell

#include "shell/gst_startup.hpp"

#include <future>
#include <memory>
#include <mutex>

#include <gst/gst.h>

#include "core/main_loop.hpp"

namespace shell {
namespace {

struct Startup {
    std::mutex lock;
    std::shared_future<void> done;  // valid once started
};

// Never destroyed: a worker may still be inside gst_init when the process ends.
Startup& startup() {
    static auto* s = new Startup;
    return *s;
}

// gst_init and the factories' plugins, as the worker does them.
void initialise(const std::vector<std::string>& preload) {
    // gst_init ends the process itself when GStreamer cannot start, as it
    // did on the main thread.
    gst_init(nullptr, nullptr);
    // A factory that is missing is left to its user's own failure line.
    for (const std::string& name : preload) {
        GstElementFactory* factory = gst_element_factory_find(name.c_str());
        if (!factory) continue;
        if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory))) gst_object_unref(loaded);
        gst_object_unref(factory);
    }
}

}  // namespace

void start_gstreamer(std::vector<std::string> preload) {
    Startup& s = startup();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.done.valid()) return;
    auto promise = std::make_shared<std::promise<void>>();
    s.done = promise->get_future().share();
    const bool started = pellum::run_worker("gstreamer start", [promise, preload = std::move(preload)] {
        // The waiters are released however the body ends.
        struct Release {
            std::promise<void>& p;
            ~Release() { p.set_value(); }
        } release{*promise};
        initialise(preload);
    });
    // Not started: the next ask starts it again.
    if (!started) s.done = {};
}

bool gstreamer_started() {
    Startup& s = startup();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.done.valid();
}

void wait_for_gstreamer() {
    start_gstreamer();
    std::shared_future<void> done;
    {
        Startup& s = startup();
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.done.valid()) {
            // Still no thread: initialised here, as before the worker took it.
            initialise({});
            std::promise<void> ready;
            ready.set_value();
            s.done = ready.get_future().share();
        }
        done = s.done;
    }
    done.wait();
}

}  // namespace shell

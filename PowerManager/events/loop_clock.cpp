#include "loop_clock.hpp"

#include <chrono>
#include <map>
#include <memory>

#include <glib.h>

#include "core/main_loop.hpp"

namespace pellum::pm {
namespace {

// GLib source ids are reused once a source ends, so the handles given out are
// our own and map to the source only while it is alive (main loop only).
struct Timers {
    unsigned next = 1;
    std::map<unsigned, guint> live;
};

Timers& timers() {
    static Timers t;
    return t;
}

struct Pending {
    unsigned handle;
    std::function<bool()> fn;
};

}  // namespace

LoopClock LoopClock::real_time() {
    LoopClock c;
    c.now = [] {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    };
    c.add_seconds = [](unsigned seconds, std::function<bool()> fn) {
        unsigned handle = timers().next++;
        auto* p = new Pending{handle, std::move(fn)};
        guint id = g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, seconds,
            +[](gpointer data) -> gboolean {
                auto* pending = static_cast<Pending*>(data);
                bool again = false;
                guarded("timer", [&] { again = pending->fn(); });
                return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            },
            p,
            +[](gpointer data) {
                auto* pending = static_cast<Pending*>(data);
                timers().live.erase(pending->handle);
                delete pending;
            });
        timers().live[handle] = id;
        return handle;
    };
    c.cancel = [](unsigned handle) {
        auto it = timers().live.find(handle);
        if (it == timers().live.end()) return;
        guint id = it->second;
        g_source_remove(id);  // the destroy notify drops the entry
    };
    return c;
}

}  // namespace pellum::pm

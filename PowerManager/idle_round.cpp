/*
 * Collects what the idle check needs for one decision without blocking the main loop. A listing of
 * the session bus starts two chains, the players' calls and the compositor names tried in turn,
 * and each ends by setting its done flag. Whichever ends second goes on to both_answered(), which
 * asks for the battery only when neither holds idle back, and finish() hands the readings over. A
 * Round is kept alive only by its pending callbacks, which hold it by shared_ptr.
 */
#include "idle_round.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "background_query.hpp"
#include "core/log.hpp"
#include "dbus_util.hpp"
#include "inhibitions.hpp"
#include "media_probe.hpp"
#include "pm_state.hpp"

namespace pellum::pm {
namespace {

// A compositor-like name outside the watched namespace shows only in a
// listing: when no known name answers, the bus is listed again, at most
// this often.
constexpr double relist_every_s = 10;

struct Round : std::enable_shared_from_this<Round> {
    IdleReadings r;
    std::function<void(const IdleReadings&)> done;
    GDBusConnection* bus = nullptr;
    bool media_done = false, fullscreen_done = false;
    int players_asked = 0;
    GCancellable* players = g_cancellable_new();  // the rest once one plays
    std::vector<std::string> compositors, tried;
    size_t next_compositor = 0;

    ~Round() {
        g_object_unref(players);
        if (bus) g_object_unref(bus);
    }

    // Each call holds the round until its answer (or its failure) comes.
    struct Call {
        std::shared_ptr<Round> round;
    };

    void start() {
        r.started = monotonic_seconds();
        auto self = shared_from_this();
        session_names_async([self](GDBusConnection* bus, const std::vector<std::string>* names, const std::string& error) {
            // Without a listing there is no bus to ask on: media counts as answered with "not
            // playing", and the command alone settles full-screen.
            if (!names) {
                log_line("Error checking media playback: " + error);
                self->media_done = true;
                self->ask_command();
                return;
            }
            self->bus = G_DBUS_CONNECTION(g_object_ref(bus));
            self->ask_players(*names);
            self->take_compositors(*names);
            self->ask_next_compositor();
        });
    }

    void ask_players(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            if (!player_name(name)) continue;
            // Replies are delivered by the main loop, not from inside the call, so the count is
            // complete before on_player first lowers it.
            ++players_asked;
            g_dbus_connection_call(bus, name.c_str(), mpris_object, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", mpris_player_interface, "PlaybackStatus"),
                                   G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, bus_call_timeout_ms, players,
                                   on_player, new Call{shared_from_this()});
        }
        // With no player on the bus on_player never runs, so the media half is closed here;
        // otherwise the round would never end.
        if (players_asked == 0) media_answered();
    }

    // A player that fails or does not answer is passed over.
    static void on_player(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        Round& self = *call->round;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply) {
            if (reports_playing(reply) && !self.r.media) {
                self.r.media = true;
                // Cancelled calls still come back to on_player, with a null reply, so the count
                // runs down to zero and media_answered() is called once. With three players and
                // the first one playing, it goes 3, 2, 1, 0 all the same.
                g_cancellable_cancel(self.players);  // the answer is known
            }
            g_variant_unref(reply);
        }
        if (--self.players_asked == 0) self.media_answered();
    }

    void take_compositors(const std::vector<std::string>& names) {
        // By the time of a relisting every earlier name is in `tried`, so only names new to this
        // round are added.
        for (const std::string& name : names)
            if (compositor_name(name) && std::find(tried.begin(), tried.end(), name) == tried.end())
                compositors.push_back(name);
    }

    // The names in turn: the first that answers decides.
    void ask_next_compositor() {
        if (next_compositor < compositors.size()) {
            const std::string& name = compositors[next_compositor++];
            tried.push_back(name);
            g_dbus_connection_call(bus, name.c_str(), fullscreen_object, fullscreen_interface,
                                   "HasFullscreenView", nullptr, G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
                                   bus_call_timeout_ms, nullptr, on_compositor, new Call{shared_from_this()});
            return;
        }
        // Shared by all rounds, and begun one interval in the past so that the first may relist at
        // once. After a relisting at 100 s, a round that gets here at 105 s goes to the command;
        // one at 110 s lists again.
        static double last_relist = -relist_every_s;
        const double now = monotonic_seconds();
        if (now - last_relist < relist_every_s) {
            ask_command();
            return;
        }
        last_relist = now;
        auto self = shared_from_this();
        session_names_async(
            [self](GDBusConnection*, const std::vector<std::string>* names, const std::string&) {
                const size_t before = self->compositors.size();
                if (names) self->take_compositors(*names);
                if (self->compositors.size() > before) self->ask_next_compositor();
                else self->ask_command();
            },
            true);
    }

    static void on_compositor(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        Round& self = *call->round;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) {
            self.ask_next_compositor();  // not the compositor, or it does not answer
            return;
        }
        // GLib writes a "b" as a gboolean, which is an int; a C++ bool would be too small to
        // receive it.
        gboolean shown = FALSE;
        g_variant_get(reply, "(b)", &shown);
        g_variant_unref(reply);
        self.r.fullscreen = shown;
        self.fullscreen_answered();
    }

    void ask_command() {
        static BackgroundQuery<bool> command("full-screen", fullscreen_by_command);
        auto self = shared_from_this();
        command.ask(
            [self](const bool& shown) {
                self->r.fullscreen = shown;
                self->fullscreen_answered();
            },
            r.started);
    }

    void media_answered() {
        media_done = true;
        if (fullscreen_done) both_answered();
    }
    void fullscreen_answered() {
        fullscreen_done = true;
        if (media_done) both_answered();
    }

    void both_answered() {
        // Held back, the check decides nothing on the battery: `upower` is not run.
        if (r.media || r.fullscreen) {
            finish();
            return;
        }
        auto self = shared_from_this();
        read_battery_since(r.started, [self](const BatteryInfo& info) {
            self->r.battery = info;
            self->finish();
        });
    }

    void finish() {
        // Emptied before the call, so `done` runs once at most; it may start the next round from
        // inside, as decide() does through ask_round().
        auto then = std::exchange(done, {});
        if (then) then(r);
    }
};

}  // namespace

void start_idle_round(std::function<void(const IdleReadings&)> done) {
    // start() calls shared_from_this(), so the round has to be in a shared_ptr by then. This local
    // one goes at return and the callbacks carry the round on.
    auto round = std::make_shared<Round>();
    round->done = std::move(done);
    round->start();
}

}  // namespace pellum::pm

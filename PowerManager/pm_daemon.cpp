#include "pm_daemon.hpp"

#include <exception>
#include <memory>
#include <string>

#include <giomm/init.h>
#include <glibmm/main.h>

#include "backlight.hpp"
#include "caffeine.hpp"
#include "caffeine_dbus_service.hpp"
#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "core/text.hpp"
#include "dbus_util.hpp"
#include "events_hook.hpp"
#include "idle.hpp"
#include "input_monitor.hpp"
#include "pm_config.hpp"
#include "pm_state.hpp"
#include "single_instance.hpp"

namespace pellum::pm {
namespace {

constexpr const char* login1_name = "org.freedesktop.login1";

// Held for the life of the process: the name stays owned, the object exported.
std::unique_ptr<CaffeineDBusService> caffeine_service;
Glib::RefPtr<Gio::DBus::Connection> sysbus;

// The unique name that owns org.freedesktop.login1, kept from the bus
// daemon's NameOwnerChanged (main loop only).
std::string login1_owner;

void on_login1_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer) {
    guarded("NameOwnerChanged", [&] {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
        const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
        if (std::string_view(name) == login1_name) login1_owner = new_owner;
    });
}

void on_prepare_for_sleep_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer) {
    guarded("PrepareForSleep", [&] {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        // Only logind may say the machine slept. The bus hands us broadcasts
        // from its owner only (the match rule names it), but a signal sent
        // to us directly passes every rule: it must come from the owner we
        // know, which costs no call.
        if (!sender || login1_owner.empty() || login1_owner != sender) return;
        gboolean starting = FALSE;
        g_variant_get(parameters, "(b)", &starting);
        on_prepare_for_sleep(starting);
    });
}

}  // namespace

void start_caffeine_service() {
    try {
        auto bus = session_bus();
        request_bus_name(bus, caffeine_bus_name);
        caffeine_service = std::make_unique<CaffeineDBusService>(bus, caffeine_bus_name);
        log_line(std::string("[CAFFEINE] D-Bus service initialized at ") + caffeine_bus_name);
        resume_caffeine();
    } catch (const Glib::Error& e) {
        log_line("[CAFFEINE] Failed to initialize D-Bus service: " + error_text(e));
    } catch (const std::exception& e) {
        log_line(std::string("[CAFFEINE] Failed to initialize D-Bus service: ") + e.what());
    }
}

void subscribe_prepare_for_sleep() {
    sysbus = system_bus();
    // Watched before asked, so a change in between is not missed.
    g_dbus_connection_signal_subscribe(sysbus->gobj(), "org.freedesktop.DBus", "org.freedesktop.DBus",
                                       "NameOwnerChanged", "/org/freedesktop/DBus", login1_name,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_login1_owner_changed, nullptr, nullptr);
    login1_owner = name_owner(sysbus, login1_name);
    g_dbus_connection_signal_subscribe(sysbus->gobj(), login1_name, "org.freedesktop.login1.Manager",
                                       "PrepareForSleep", "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_prepare_for_sleep_signal, nullptr, nullptr);
}

int run_daemon() {
    // Its output may be a pipe that nobody reads; the loop must go on.
    log_never_blocks();
    const InstanceClaim instance = claim_instance("pellum-pm");
    for (const LockFailure& f : instance.failures)
        log_error_line("Cannot take the instance lock " + render_quoted(f.path) + ": " + f.why);
    if (instance.another_runs) {
        log_line("Another instance of pellum-pm is already running, exiting.");
        return 0;
    }
    try {
        Gio::init();
        install_loop_exception_boundary();
        state().reset();
        take_up_dimmed_screen();
        prepare_event_sources();
        prepare_config(instance.user_lock);
        start_acpi_listener();
        start_input_thread();
        reload_config();
        add_battery_timer();
        Glib::signal_timeout().connect_seconds(
            [] {
                guarded("check_idle", [] { check_idle(); });
                return true;
            },
            1);
        start_caffeine_service();
        subscribe_prepare_for_sleep();
        // Only now, with the service on the bus and the timers armed: the
        // first check's action runs from the loop, off the start-up path.
        post_to_main([] { first_battery_check(); });
    } catch (const Glib::Error& e) {
        log_error_line(error_text(e));
        return 1;
    } catch (const std::exception& e) {
        log_error_line(e.what());
        return 1;
    }
    Glib::MainLoop::create()->run();
    return 0;
}

}  // namespace pellum::pm

/*
 * Keeps a logind inhibitor as an open file descriptor in the shared PmState, next to a flag that
 * says whether the mode is on. caffeine_toggle drives both directions: it takes or closes the
 * lock, keeps the runtime record in step and pauses or resumes the idle check. resume_caffeine
 * starts from that record and repeats the steps of flag, lock and pause. When the lock is refused,
 * both put the flag back to off.
 */
#include "caffeine.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include "core/log.hpp"
#include "desktop_notification.hpp"
#include "dbus_util.hpp"
#include "idle.hpp"
#include "pm_state.hpp"
#include "runtime_state.hpp"

namespace pellum::pm {
namespace {
// Present while caffeine mode is on, so a restarted daemon takes it up again.
constexpr const char* caffeine_file = "caffeine";
}  // namespace

void show_caffeine_notification(const char* summary, const char* body) {
    // Sent without waiting: the method's reply never waits for the service.
    show_notification(summary, body, "dialog-information", std::nullopt,
                      [](std::optional<std::uint32_t> id, const std::string& error) {
                          if (!id) log_line("Failed to show notification: " + error);
                      });
}

// The lock lasts as long as its descriptor stays open, so holding it means keeping the fd and
// releasing it means closing the fd. A call while one is held keeps the first and returns true.
bool caffeine_inhibit() {
    PmState& st = state();
    if (st.caffeine_inhibit_fd >= 0) {
        log_line("[CAFFEINE] Already inhibited");
        return true;
    }
    try {
        auto bus = system_bus();
        GUnixFDList* fds = nullptr;
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            bus->gobj(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "Inhibit", g_variant_new("(ssss)", "sleep:idle", "pellum-pm", "Caffeine mode active", "block"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, bus_call_timeout_ms, nullptr, &fds, nullptr, &err);
        if (!reply) {
            std::string text = err ? err->message : "no reply";
            g_clear_error(&err);
            throw std::runtime_error(text);
        }
        // The "h" in the reply is an index into the attached descriptor list, not a descriptor:
        // index 0 picks the first entry, which g_unix_fd_list_get duplicates for us. An index
        // outside the list leaves fd at -1 and ends as a failure below.
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        int fd = -1;
        if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds)) fd = g_unix_fd_list_get(fds, index, &err);
        if (fds) g_object_unref(fds);  // closes its own copies; ours is a dup
        if (fd < 0) {
            std::string text = err ? err->message : "the reply carries no file descriptor";
            g_clear_error(&err);
            throw std::runtime_error(text);
        }
        st.caffeine_inhibit_fd = fd;
        log_line("[CAFFEINE] Inhibit lock acquired (fd=" + std::to_string(fd) + ")");
        return true;
    } catch (const Glib::Error& e) {
        log_line("[CAFFEINE] Failed to acquire inhibit lock: " + error_text(e));
    } catch (const std::exception& e) {
        log_line(std::string("[CAFFEINE] Failed to acquire inhibit lock: ") + e.what());
    }
    st.caffeine_inhibit_fd = -1;
    return false;
}

void caffeine_uninhibit() {
    PmState& st = state();
    // Taking the fd and leaving -1 in one atomic step gives it to a single caller; a second close
    // could hit a number the process has since reused.
    const int fd = st.caffeine_inhibit_fd.exchange(-1);
    if (fd < 0) {
        log_line("[CAFFEINE] No active inhibit lock");
        return;
    }
    // On Linux the descriptor is gone even when close reports EINTR, so that counts as released
    // and must not be retried.
    if (::close(fd) != 0 && errno != EINTR)
        log_line(std::string("[CAFFEINE] Failed to release inhibit lock: ") + std::strerror(errno));
    else
        log_line("[CAFFEINE] Inhibit lock released (fd=" + std::to_string(fd) + ")");
}

bool caffeine_toggle() {
    PmState& st = state();
    if (st.caffeine_active) {
        st.caffeine_active = false;
        remove_runtime_state(caffeine_file);
        caffeine_uninhibit();
        // Idle counts from now: no input came while the user watched what
        // caffeine kept awake, and that time is not idleness.
        st.last_activity_time = monotonic_seconds();
        // Resumed only after the activity time is renewed; the other way round, a check in between
        // could count a two-hour film as 7200 seconds of idleness.
        set_idle_paused(false);
        log_line("[CAFFEINE] Deactivated");
        show_caffeine_notification("Caffeine Deactivated", "System will sleep normally after idle timeout");
        return false;
    }
    st.caffeine_active = true;
    if (!caffeine_inhibit()) {
        st.caffeine_active = false;
        return false;
    }
    // Recorded only once the lock is held, so a refused switch leaves nothing for the next start
    // to take up.
    write_runtime_state(caffeine_file, "on\n");
    set_idle_paused(true);
    log_line("[CAFFEINE] Activated");
    show_caffeine_notification("Caffeine Activated", "System will not sleep due to idle timeout");
    return true;
}

bool caffeine_get_status() { return state().caffeine_active; }

void resume_caffeine() {
    if (!read_runtime_state(caffeine_file)) return;
    PmState& st = state();
    // The earlier daemon's descriptor went with its process, so the record alone keeps nothing
    // awake and a new lock is needed.
    st.caffeine_active = true;
    if (!caffeine_inhibit()) {
        // Off, as a refused switch leaves it; the record says so too.
        st.caffeine_active = false;
        remove_runtime_state(caffeine_file);
        return;
    }
    set_idle_paused(true);
    log_line("[CAFFEINE] Activated again, as before the restart");
}

}  // namespace pellum::pm

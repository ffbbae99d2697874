#pragma once
// The daemon's power actions: the configured ones of buttons, lid, idle and
// battery (do_action) and the choices of the "Power Options" dialog
// (execute_action).
#include <functional>
#include <string>
#include <vector>

#include "events_context.hpp"

namespace pellum::pm {

class PowerActions {
public:
    // `show_dialog` builds the "Power Options" dialog; it is posted to the
    // main loop, never called on the caller's thread.
    PowerActions(EventsContext& ctx, std::function<void()> show_dialog);

    // "Sleep", "Lock", "PowerOff", "Reboot", "Ask" or "Notify", compared
    // exactly. Safe from any thread. On the listener thread it waits for the
    // command; on the main loop a suspend or the locker is waited for on a
    // worker, so the loop goes on while the screen is locked. The locker
    // outlives the daemon (a session of its own). A failing command is
    // logged; nothing is thrown.
    void do_action(const std::string& action);

    // "sleep", "lock", "shutdown" or "restart" from the dialog (main loop).
    void execute_action(const std::string& action);

private:
    bool take_sleeping();
    void suspend_failed();
    void suspend(const std::string& action, bool lock, const std::vector<std::string>& command);

    EventsContext& ctx_;
    std::function<void()> show_dialog_;
};

}  // namespace pellum::pm

#pragma once
// The "Power Options" dialog: four choices, shortcut letters, a fade-in and
// a close after 60 seconds without an answer. One dialog at a time; main
// loop only.
#include <functional>
#include <string>

#include "events_context.hpp"
#include "loop_clock.hpp"

typedef struct _GtkWidget GtkWidget;

namespace pellum::pm {

class PowerOptionsDialog {
public:
    PowerOptionsDialog(EventsContext& ctx, std::function<void(const std::string&)> execute_action,
                       LoopClock clock = LoopClock::real_time());
    ~PowerOptionsDialog();
    PowerOptionsDialog(const PowerOptionsDialog&) = delete;
    PowerOptionsDialog& operator=(const PowerOptionsDialog&) = delete;

    // Builds and shows a dialog unless one is open or there is no display
    // (each logs its line instead); returns false (an idle callback that runs once).
    bool show_action_selection_dialog();

    // Destroys an open dialog without running an action (its display is gone).
    void dismiss();

    // The dialog on screen, or null.
    GtkWidget* current() const { return current_; }

    struct Shown;

private:
    friend struct Shown;
    void choose(Shown* shown, std::string action, const char* log_prefix);

    EventsContext& ctx_;
    std::function<void(const std::string&)> execute_action_;
    LoopClock clock_;
    GtkWidget* current_ = nullptr;
};

}  // namespace pellum::pm

#pragma once
// The "Power Options" dialog as the daemon shows it: in a program of its own
// (pellum-pm-options), so a display that goes at any instant, during the
// dialog's build as well, ends that program and never the daemon. The
// program prints its log lines and the choice; the daemon logs the lines
// and carries the choice out. One dialog at a time; main loop only.
#include <functional>
#include <string>
#include <vector>

#include "core/main_loop.hpp"
#include "events_context.hpp"

namespace pellum::pm {

// What pellum-pm-options tells with its exit status and its output.
inline constexpr int options_no_display_status = 2;  // GTK could not open a display
inline constexpr int options_display_lost_status = 3;
inline constexpr const char* options_choice_prefix = "action ";

class OptionsDialogRunner {
public:
    // `program`: the dialog's argument vector; pellum-pm-options beside the
    // running program by default.
    OptionsDialogRunner(EventsContext& ctx, std::function<void(const std::string&)> execute_action,
                        std::vector<std::string> program = {});

    // Shows the dialog unless one is open (which logs its line); returns
    // false (an idle callback that runs once). The choice runs on the main
    // loop once the dialog has gone.
    bool show_action_selection_dialog();

private:
    void ended(const std::string& out, bool exited, int status, const std::string& failure);

    EventsContext& ctx_;
    std::function<void(const std::string&)> execute_action_;
    std::vector<std::string> program_;
    AliveToken alive_ = make_alive_token();
};

}  // namespace pellum::pm

/*
 * Runs the dialog program as a child process and turns its output into a power action. A request
 * sets dialog_open and hands the program to a worker, which waits for it and posts the result to
 * ended() on the main loop. There the flag is cleared, the output is split into log lines and the
 * choice, and the choice goes to execute_action_. The flag stays set for the child's whole run, so
 * a second request meanwhile is refused.
 */
#include "options_dialog_runner.hpp"

#include <chrono>

#include "PowerManager/events/display_watch.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace pellum::pm {
namespace {
constexpr const char* no_display_line = "No display to show the Power Options dialog on, ignoring request";
}  // namespace

OptionsDialogRunner::OptionsDialogRunner(EventsContext& ctx, std::function<void(const std::string&)> execute_action,
                                         std::vector<std::string> program)
    : ctx_(ctx), execute_action_(std::move(execute_action)), program_(std::move(program)) {
    if (program_.empty()) program_ = {executable_dir() + "/pellum-pm-options"};
}

bool OptionsDialogRunner::show_action_selection_dialog() {
    if (ctx_.dialog_open.load()) {
        log_line("Dialog already open, ignoring request");
        return false;
    }
    if (display_gone()) {
        log_line(no_display_line);
        return false;
    }
    ctx_.dialog_open.store(true);
    std::weak_ptr<const bool> alive = alive_;
    // The worker has its own copy of the argument vector and uses `this` only inside the posted
    // call, so no member is read off the main loop.
    const bool started = run_worker("Power Options", [this, alive, argv = program_] {
        RunOptions opts;
        // The dialog closes itself after 60 seconds; one that hangs past
        // that is ended.
        opts.timeout = std::chrono::seconds(75);
        opts.max_output = 64 * 1024;
        const RunResult r = run(argv, opts);
        const std::string failure = r.exited() ? "" : r.failure_text(argv.front());
        post_to_main(alive, [this, out = r.out, exited = r.exited(), status = r.exit_code, failure] {
            ended(out, exited, status, failure);
        });
    });
    if (!started) ctx_.dialog_open.store(false);  // the next request tries again
    return false;
}

void OptionsDialogRunner::ended(const std::string& out, bool exited, int status, const std::string& failure) {
    // The dialog has gone before its choice runs.
    ctx_.dialog_open.store(false);
    // "action sleep" gives the choice "sleep"; a later choice line replaces an earlier one.
    std::string choice;
    for (const std::string& line : split_lines(out)) {
        if (starts_with(line, options_choice_prefix)) choice = line.substr(std::string_view(options_choice_prefix).size());
        else log_line(line);
    }
    // A run that did not exit by itself, such as one ended by the timeout, drops even a choice
    // already printed.
    if (!exited) {
        log_line("The Power Options dialog failed: " + failure);
        return;
    }
    if (status == options_no_display_status) {
        log_line(no_display_line);
        return;
    }
    // A lost display ends the dialog without an action; the watch says so.
    if (!choice.empty()) execute_action_(choice);
}

}  // namespace pellum::pm

#pragma once
// The desktop's GTK theme, set through gsettings on a worker so the window
// never waits for the settings service. One per process: the theme page's
// choices go through it, and every end of the wizard (Start, Finish) waits
// through it, so the desktop is left with the last theme chosen and no
// gsettings of ours runs after the wizard has gone.
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace shell {

class DesktopTheme {
public:
    // The process's one. Never destroyed: its worker may outlive the pages.
    static DesktopTheme& get();

    // Hands the theme to gsettings and returns at once. One run at a time,
    // each with a time-out; a choice made meanwhile runs after it, and only
    // the latest, so the settings end with the last choice. Main loop only.
    void set(bool dark);
    // True while a run has not written its line or a choice still waits.
    bool busy() const { return line_due_.load() || wanted_.has_value(); }
    // Runs `then` on the main loop once no run is under way and no choice
    // waits: at once when none does, else when the last run has ended (each
    // bounded by its time-out); the loop goes on meanwhile. A choice whose
    // worker could not start is tried again here; when it cannot start now
    // either, `then` runs without it, as an end must not wait for good.
    void when_settled(std::function<void()> then);

private:
    DesktopTheme() = default;
    void start_run();
    void run_ended();
    std::optional<bool> wanted_;  // dark?, not yet handed to a run
    bool running_ = false;        // until the run's end is back on the main loop
    std::atomic<bool> line_due_{false};
    std::vector<std::function<void()>> settled_;
};

}  // namespace shell

#pragma once
// The desktop's GTK theme, set through gsettings on a worker so the window
// never waits for the settings service. One per process: the theme page's
// choices go through it, and every end of the wizard (Start, Finish) waits
// through it, so the desktop is left with the last theme chosen and no
// gsettings of ours runs after the wizard has gone.
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace shell {

class DesktopTheme {
public:
    // The process's one. Never destroyed: its worker may outlive the pages.
    static DesktopTheme& get();

    // Hands the theme to gsettings and returns at once. One run at a time,
    // each with a time-out; a choice made meanwhile runs after it, and only
    // the latest, so the settings end with the last choice.
    void set(bool dark);
    // True while a run has not written its line or a choice still waits.
    // Any thread.
    bool busy() const;
    // Runs `then` on the main loop once no run is under way and no choice
    // waits: at once when none does, else when the last run has ended (each
    // bounded by its time-out); the loop goes on meanwhile. A choice whose
    // worker could not start is tried again here; when it cannot start now
    // either, `then` runs without it, as an end must not wait for good.
    void when_settled(std::function<void()> then);

private:
    DesktopTheme() = default;
    // Starts the worker for the waiting choice unless one runs; false when
    // its thread cannot start. Under lock_.
    bool start_worker();
    // The worker: runs the waiting choice, and the next one chosen
    // meanwhile, until none waits.
    void run_choices();
    void settled();

    mutable std::mutex lock_;
    std::optional<bool> wanted_;  // dark?, not yet taken by the worker
    bool running_ = false;        // the worker runs (or is starting)
    std::vector<std::function<void()>> waiting_;  // main loop only
};

}  // namespace shell

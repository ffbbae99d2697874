#include "shell/desktop_theme.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "core/process.hpp"

namespace shell {
namespace {

// A settings service that hangs must not keep the theme waiting for good.
constexpr std::chrono::seconds kThemeTimeout{5};

// Runs on a worker; the result is the one line it logs.
void run_theme_command(bool is_dark) {
    const std::string theme = is_dark ? "Pellum-Dark" : "Pellum";
    const std::vector<std::string> argv = {"gsettings", "set", "org.gnome.desktop.interface", "gtk-theme", theme};
    pellum::RunOptions opts;
    opts.capture = false;
    opts.timeout = kThemeTimeout;
    const pellum::RunResult r = pellum::run(argv, opts);
    if (r.ok()) {
        pellum::log_line("Set GTK theme to: " + theme);
        return;
    }
    const std::string error =
        r.exited() ? "Command '['gsettings', 'set', 'org.gnome.desktop.interface', 'gtk-theme', '" + theme +
                         "']' returned non-zero exit status " + std::to_string(r.exit_code) + "."
                   : r.failure_text("gsettings");
    pellum::log_line("Error setting theme: " + error);
}

}  // namespace

DesktopTheme& DesktopTheme::get() {
    static auto* theme = new DesktopTheme;
    return *theme;
}

bool DesktopTheme::busy() const {
    std::lock_guard<std::mutex> hold(lock_);
    return running_ || wanted_.has_value();
}

void DesktopTheme::set(bool dark) {
    std::lock_guard<std::mutex> hold(lock_);
    wanted_ = dark;
    // Without a thread the choice waits for the next ask (a change, an end).
    start_worker();
}

bool DesktopTheme::start_worker() {
    if (running_) return true;
    running_ = true;
    if (pellum::run_worker("theme", [this] { run_choices(); })) return true;
    running_ = false;
    return false;
}

void DesktopTheme::run_choices() {
    for (;;) {
        bool dark;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!wanted_) {
                running_ = false;
                break;
            }
            dark = *wanted_;
            wanted_.reset();
        }
        pellum::guarded("theme", [dark] { run_theme_command(dark); });
    }
    pellum::post_to_main([this] { settled(); });
}

void DesktopTheme::when_settled(std::function<void()> then) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (wanted_) start_worker();
        if (running_) {
            waiting_.push_back(std::move(then));
            return;
        }
    }
    then();
}

void DesktopTheme::settled() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A choice left by a start that failed is tried again; a worker
        // started since this was posted posts again at its end.
        if (wanted_) start_worker();
        if (running_) return;
    }
    std::vector<std::function<void()>> waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& then : waiting) pellum::guarded("theme", then);
}

}  // namespace shell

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

void DesktopTheme::set(bool dark) {
    wanted_ = dark;
    if (!running_) start_run();
}

void DesktopTheme::when_settled(std::function<void()> then) {
    if (!running_ && wanted_) start_run();
    if (running_) {
        settled_.push_back(std::move(then));
        return;
    }
    then();
}

void DesktopTheme::start_run() {
    const bool dark = *wanted_;
    wanted_.reset();
    running_ = true;
    line_due_.store(true);
    const bool started = pellum::run_worker("theme", [this, dark] {
        pellum::guarded("theme", [dark] { run_theme_command(dark); });
        line_due_.store(false);
        pellum::post_to_main([this] { run_ended(); });
    });
    if (started) return;
    // The choice waits for the next ask (a switch change, an end).
    line_due_.store(false);
    running_ = false;
    wanted_ = dark;
}

void DesktopTheme::run_ended() {
    running_ = false;
    if (wanted_) start_run();
    if (running_) return;
    std::vector<std::function<void()>> settled = std::move(settled_);
    settled_.clear();
    for (auto& then : settled) pellum::guarded("theme", then);
}

}  // namespace shell

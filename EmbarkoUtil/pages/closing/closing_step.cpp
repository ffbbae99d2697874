/*
 * Registers the eight page boxes with the host once and fills them, all at the start and all but
 * two on a language change. The boxes are members, so a rebuild only replaces what is inside them.
 * Timers that call back into this object are gathered through keep, and the destructor cuts them.
 */
#include "pages/closing/closing_step.hpp"

#include <algorithm>

const char* const PRIVACY_POLICY_URL = "https://www.talvex.com/privacy";
const char* const ORBISK_PROGRAM = "com.talvex.corvane.orbisk_integration";
const char* const INSTALLER_LINE =
    "bash -c \"export QTWEBENGINE_DISABLE_SANDBOX=1; pellum-pm-caffeine on; "
    "sudo -E /usr/bin/calamares-launch-normal; pellum-pm-caffeine off\"";

ClosingStep::ClosingStep(PageHost& host) : host_(host) {
    host.add_page("privacy", page_privacy);
    host.add_page("live_env", page_live_env);
    host.add_page("installer_wait", page_installer_wait);
    host.add_page("orbisk", page_orbisk);
    host.add_page("orbisk_wait", page_orbisk_wait);
    host.add_page("kde", page_kde);
    host.add_page("theme", page_theme);
    host.add_page("welcome", page_welcome);
}

ClosingStep::~ClosingStep() {
    // Goes first, so a theme callback still waiting in on_start finds its token expired and
    // touches nothing here.
    alive_.reset();
    for (auto& c : timers_) c.disconnect();
    focus_timeout_id.disconnect();
    orbisk_end_watch_.disconnect();
    if (focus_handler_id) focus_handler_id->disconnect();
}

sigc::connection& ClosingStep::keep(sigc::connection c) {
    // Fired or cut timers are dropped on each call, so the list doesn't grow with every launch.
    // The returned reference holds only until the next call, which may move the elements.
    std::erase_if(timers_, [](const sigc::connection& t) { return !t.connected(); });
    timers_.push_back(std::move(c));
    return timers_.back();
}

void ClosingStep::build_start_pages() {
    build_privacy_page();
    build_live_env_page();
    build_installer_wait_page();
    build_orbisk_page();
    build_orbisk_wait_page();
    build_kdeconnect_page();
    build_theme_page();
    build_welcome_page();
}

// Building the theme page again would set its switch to off and apply the light theme, undoing a
// dark choice.
void ClosingStep::rebuild_for_language() {
    build_privacy_page();
    build_orbisk_page();
    build_orbisk_wait_page();
    build_live_env_page();
    build_installer_wait_page();
    build_welcome_page();
}

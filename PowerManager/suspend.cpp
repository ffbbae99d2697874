#include "suspend.hpp"

#include <exception>
#include <string>

#include "core/log.hpp"
#include "core/process.hpp"
#include "pm_config.hpp"
#include "pm_state.hpp"

namespace pellum::pm {

void release_idle_pause() { state().idle_paused = state().caffeine_active.load(); }

void suspend_system() {
    PmState& st = state();
    if (st.sleeping.exchange(true)) {
        log_line("Sleep already triggered, skipping duplicate call.");
        return;
    }
    st.idle_paused = true;
    log_line("System suspending...");
    std::string failure;
    try {
        RunOptions opts;
        opts.capture = false;
        // The shell line is fixed text: nothing from outside goes into it.
        const bool lock_first = config().get_bool(power_section, "ShouldLockBeforeLidSleep", true);
        const RunResult r = lock_first ? run({"bash", "-c", "pellum-lock & sleep 5; systemctl suspend"}, opts)
                                       : run({"systemctl", "suspend"}, opts);
        if (!r.exited()) failure = r.failure_text(lock_first ? "bash" : "systemctl");
        else if (r.exit_code != 0)
            failure = "systemctl suspend exited with status " + std::to_string(r.exit_code);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        log_line("Suspend failed: " + failure);
        release_idle_pause();
    }
    st.sleeping = false;
}

}  // namespace pellum::pm

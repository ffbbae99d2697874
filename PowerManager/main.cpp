// pellum-pm: the session's power-manager daemon.
#include "core/process_start.hpp"
#include "end_signals.hpp"
#include "pm_daemon.hpp"

int main() {
    pellum::normalize_process_start();
    pellum::pm::handle_end_signals();
    return pellum::pm::run_daemon();
}

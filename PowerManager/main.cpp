// pellum-pm: the session's power-manager daemon.
#include "end_signals.hpp"
#include "pm_daemon.hpp"

int main() {
    pellum::pm::handle_end_signals();
    return pellum::pm::run_daemon();
}

// pellum-pm: the session's power-manager daemon.
#include "core/process_start.hpp"
#include "pm_daemon.hpp"

int main() { pellum::normalize_process_start(); return pellum::pm::run_daemon(); }

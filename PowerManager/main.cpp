// pellum-pm: the session's power-manager daemon.
#include "pm_daemon.hpp"

int main() { return pellum::pm::run_daemon(); }

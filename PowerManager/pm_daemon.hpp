#pragma once
// pellum-pm's start-up, from the single-instance rule to the main loop.

namespace pellum::pm {

// Runs the daemon; returns only on a start-up failure (1) or when another
// instance runs (0).
int run_daemon();

// Subscribes to logind's PrepareForSleep on the system bus; a signal counts
// only when it comes from the owner of org.freedesktop.login1. Throws
// Glib::Error when the system bus cannot be reached.
void subscribe_prepare_for_sleep();

// Connects to the session bus, owns the caffeine name and exports the
// service, writing its line; on failure writes the failure line and goes on.
void start_caffeine_service();

}  // namespace pellum::pm

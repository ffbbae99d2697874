#pragma once
// Caffeine mode: while on, a logind "sleep:idle" inhibitor is held and the
// idle check is held back. Switched only through the caffeine service; kept
// in the runtime folder while on, so it outlasts a restart of the daemon.

namespace pellum::pm {

// True when an inhibitor is held afterwards.
bool caffeine_inhibit();
void caffeine_uninhibit();
// Switches the mode over; the new state (false when switching on failed).
bool caffeine_toggle();
bool caffeine_get_status();
// Start-up, once the service is on the bus: caffeine mode that was on when
// the last daemon of this session ended is switched on again, with its
// inhibitor (no notification: nothing changed for the user).
void resume_caffeine();

// Sends a caffeine notification without waiting; a failure is logged when
// the service answers, never thrown.
void show_caffeine_notification(const char* summary, const char* body);

}  // namespace pellum::pm

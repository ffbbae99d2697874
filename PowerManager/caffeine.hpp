#pragma once
// Caffeine mode: while on, a logind "sleep:idle" inhibitor is held and the
// idle check is held back. Switched only through the caffeine service.

namespace pellum::pm {

// True when an inhibitor is held afterwards.
bool caffeine_inhibit();
void caffeine_uninhibit();
// Switches the mode over; the new state (false when switching on failed).
bool caffeine_toggle();
bool caffeine_get_status();

// Shows a desktop notification; a failure is logged, never thrown.
void show_notification(const char* summary, const char* body, const char* icon);

}  // namespace pellum::pm

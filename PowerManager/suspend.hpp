#pragma once
// The "Sleep" power action: optionally start the screen locker, suspend, and
// wait for the command. Shared by the idle check and the button, lid and
// battery actions.

namespace pellum::pm {

// Runs the suspend on the calling thread. Of two calls that meet (main loop
// and ACPI thread) only one suspends; the other is skipped with its line.
// A suspend that fails or is refused is logged and clears `sleeping` and
// the idle hold (caffeine mode keeps holding idle back), so later actions run.
void suspend_system();

// The idle hold as it is when no suspend of ours is pending: held only
// while caffeine mode is on.
void release_idle_pause();

}  // namespace pellum::pm

#pragma once
// The idle hold outside a suspend of ours.

namespace pellum::pm {

// The idle hold as it is when no suspend of ours is pending: held only
// while caffeine mode is on. After a wake-up, and after a suspend that
// failed or was refused (no wake-up will come).
void release_idle_pause();

}  // namespace pellum::pm

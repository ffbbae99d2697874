/*
 * Sets the shared idle hold to match the current caffeine flag.
 */
#include "suspend.hpp"

#include "pm_state.hpp"

namespace pellum::pm {

void release_idle_pause() { state().idle_paused = state().caffeine_active.load(); }

}  // namespace pellum::pm

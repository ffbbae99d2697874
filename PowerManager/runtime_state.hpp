#pragma once
// Small files of the user's runtime folder ($XDG_RUNTIME_DIR, emptied at
// log-out) that carry what must outlast a restart of the daemon but not the
// session: caffeine mode, and the level a dimmed screen goes back to.
// Without a runtime folder nothing is kept.
#include <optional>
#include <string>

namespace pellum::pm {

// The file `name` of the runtime folder; none without one.
std::optional<std::string> runtime_state_path(const std::string& name);
// Its text (at most a few KiB are read); none when missing or unreadable.
std::optional<std::string> read_runtime_state(const std::string& name);
// Replaces it whole (mode 0600). False, after a line on standard error,
// when it cannot be written.
bool write_runtime_state(const std::string& name, const std::string& text);
void remove_runtime_state(const std::string& name);

}  // namespace pellum::pm

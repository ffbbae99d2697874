#pragma once
// Answers of outside commands that a page needs later, asked on a worker
// as soon as the wizard starts: the hardware check, the warnings and the
// video are on screen while they run, and the page's builder then finds the
// answer ready instead of running the command on the main loop.
#include <optional>
#include <string>
#include <vector>

#include "core/process.hpp"

namespace early_answers {

// Starts `argv` on a worker now, unless a run of it is already pending.
void start(const std::vector<std::string>& argv, const pellum::RunOptions& opts);

// The result of the pending run of `argv`, waiting for it while it still
// runs (its own time-out bounds the wait); each run is taken once. Without
// a pending run, `argv` runs here and now with `opts`.
pellum::RunResult take_or_run(const std::vector<std::string>& argv, const pellum::RunOptions& opts);

// The result of the pending run of `argv` when it has ended (taken, as
// take_or_run takes it); nothing while it runs or when none was started.
std::optional<pellum::RunResult> take_if_done(const std::vector<std::string>& argv);

// Starts what the first setup pages ask once they are built: the language
// catalogue's package search and locale list, and the keyboard catalogue's
// layout list and the variants of the layout its first build preselects.
void start_first_pages();

}  // namespace early_answers

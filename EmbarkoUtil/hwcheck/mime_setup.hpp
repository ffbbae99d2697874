#pragma once
// The desktop's default applications, set through pellum-mimemanager once
// per category, one run after another (so never two writers of mimeapps.list
// at once). Progress goes to standard output only.
#include <string>
#include <utility>
#include <vector>

namespace hwcheck {

// (category, desktop file) in the order they are set.
const std::vector<std::pair<std::string, std::string>>& mime_defaults();

// Runs the eleven set-ups; blocks for up to 5 seconds per run.
void setup_mime_associations();

}  // namespace hwcheck

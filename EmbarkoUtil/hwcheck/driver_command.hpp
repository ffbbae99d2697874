#pragma once
// The shell line that installs the recommended drivers in the terminal.
// Package names come from the hardware-status service, so each must match
// Debian's package-name pattern before it reaches the line, and is quoted.
#include <optional>
#include <string>
#include <vector>

#include "core/json_util.hpp"

namespace hwcheck {

// The recommended_driver of every record that has one as non-empty text,
// in list order (repeats kept).
std::vector<std::string> packages_to_install(const pellum::ordered_json& driver_report);

struct DriverCommand {
    std::string line;      // empty when nothing is to run
    std::string rejected;  // the first name that failed the check
};

// One piece per package joined by " && ", then the closing echo. A name
// that fails the check gives no line at all.
DriverCommand driver_install_line(const std::vector<std::string>& packages);

}  // namespace hwcheck

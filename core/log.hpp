#pragma once
// Log lines: one whole line per write, flushed, so lines from several
// threads never interleave and survive an abrupt exit.
#include <string_view>

namespace pellum {

void log_line(std::string_view line);       // standard output
void log_error_line(std::string_view line); // standard error

}  // namespace pellum

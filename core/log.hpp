#pragma once
// Log lines: one whole line per write, flushed, so lines from several
// threads never interleave and survive an abrupt exit. A pipe or socket
// that takes nothing more never blocks the caller: the line is dropped and
// counted, and the count is written as a line once the output takes lines
// again.
#include <string_view>

namespace pellum {

void log_line(std::string_view line);       // standard output
void log_error_line(std::string_view line); // standard error

}  // namespace pellum

#pragma once
// Log lines: one whole line per write, flushed, so lines from several
// threads never interleave and survive an abrupt exit.
#include <string_view>

namespace pellum {

void log_line(std::string_view line);       // standard output
void log_error_line(std::string_view line); // standard error

// For a daemon whose main loop must not wait on whoever reads its output:
// from now on a pipe, socket or terminal that takes nothing more (full,
// without a reader, stopped with Ctrl+S) never blocks the caller; the line
// is dropped and counted, and the count, with why, is written as a line
// once the output takes lines again. SIGPIPE is ignored from then on. The
// process runner then passes the output of children it does not capture
// through our log (core/process.hpp). A command's output (the JSON of the
// default-application manager) must never lose a line: it keeps the
// blocking default.
void log_never_blocks();
bool logs_never_block();

}  // namespace pellum

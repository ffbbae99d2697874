#pragma once
// SIGTERM, SIGINT and SIGHUP (those not ignored at start) end the daemon as
// their default action does, but not before the daemon has cleaned up after
// itself: the temporary file of a settings write under way is removed, and a
// screen dimmed (or being dimmed) goes back to the level it was dimmed from,
// so the next session does not start dim.

namespace pellum::pm {

// Installs the handlers and starts the thread that does the restoring (a
// handler may not run a command). Call first: a signal during start-up's
// settings write must already find them. A signal that the process was
// started with ignored stays ignored.
void handle_end_signals();

// True once the restoring thread runs; tries to start it when it could not
// be started before (a thread limit). Before a screen is dimmed: a signal
// that finds no thread ends the process without the restore.
bool restore_on_end_ready();

// Ends the process with `sig` as its default action would; the first
// process of a PID namespace, which such a signal does not end, exits with
// 128 + `sig`. Async-signal-safe.
[[noreturn]] void end_by_signal(int sig) noexcept;

}  // namespace pellum::pm

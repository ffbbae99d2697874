/*
 * Gives the keyboard tests a closed PATH and one localectl script reached by two routes: through
 * the stub, which logs the call, or run directly for expected values, which leaves the log alone.
 */
#include "kbd_fixtures.hpp"

#include <cstdlib>
#include <filesystem>

#include "core/process.hpp"
#include "core/text.hpp"

namespace kbdtest {

Commands::Commands(const std::vector<std::string>& commands) : stubs(commands) {
    // Linked into a directory of their own, which comes second on PATH so that a stub of the same
    // name wins.
    for (const char* tool : {"bash", "cat", "sleep", "dirname", "env"})
        std::filesystem::create_symlink(std::string("/usr/bin/") + tool, tools_ / tool);
    ::setenv("PATH", (stubs.path() + ":" + tools_.path()).c_str(), 1);
}

std::string fixture(const std::string& name) { return pellum::test::source_dir() + "/tests/keyboard/fixtures/" + name; }

void xkb_localectl(pellum::test::StubDir& stubs) {
    stubs.script("localectl", "exec \"" + fixture("localectl-xkb") + "\" \"$@\"\n");
}

std::vector<std::string> xkb_answer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {fixture("localectl-xkb")};
    argv.insert(argv.end(), args.begin(), args.end());
    pellum::RunResult r = pellum::run(argv);
    return pellum::split_lines(r.out);
}

}  // namespace kbdtest

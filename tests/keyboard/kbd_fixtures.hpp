#pragma once
// Shared by the keyboard tests: a localectl stand-in that answers from the
// system's real xkb rules data.
#include <string>
#include <vector>

#include "harness/harness.hpp"

namespace kbdtest {

// PATH stand-ins with nothing else on PATH but the few tools the stand-in
// script needs, so a missing stand-in really is a missing command.
class Commands {
public:
    explicit Commands(const std::vector<std::string>& commands = {});
    pellum::test::StubDir stubs;

private:
    pellum::test::TempDir tools_;
};

std::string fixture(const std::string& name);  // tests/keyboard/fixtures/<name>

// Makes `localectl` in `stubs` answer from /usr/share/X11/xkb/rules/base.lst
// (every call still logged).
void xkb_localectl(pellum::test::StubDir& stubs);

// The stand-in's own answer for these arguments, one code a line.
std::vector<std::string> xkb_answer(const std::vector<std::string>& args);

}  // namespace kbdtest

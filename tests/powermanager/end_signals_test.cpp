// The daemon's end signals in a child process of the test: a settings write
// under way when one comes leaves no temporary file beside the settings, and
// a dimmed screen is brought back before the end.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "backlight.hpp"
#include "core/atomic_file.hpp"
#include "end_signals.hpp"
#include "harness/harness.hpp"

namespace pellum::pm {
namespace {

int end_signal = 0;

// Raised in the middle of the write, while the temporary exists, on the
// writing thread itself: the end signal lands inside the write every time.
void end_now(int) { ::raise(end_signal); }

TEST(EndSignals, ASettingsWriteUnderWayLeavesNoTemporaryFile) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        test::TempDir dir;
        const std::string path = dir / "Pellum.power.conf";
        test::write_text(path, "[Power]\nlidclosed = Lock\n");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            handle_end_signals();
            end_signal = sig;
            test::interrupt_writes_past(4096, end_now);
            try {
                write_file_atomic(path, std::string(64 * 1024, 'x'));
            } catch (...) {
            }
            ::_exit(0);  // the signal did not end the write
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(test::read_text(path), "[Power]\nlidclosed = Lock\n");
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"Pellum.power.conf"});
    }
}

// Dimmed, the end goes through the restoring thread: one write of the level
// from before dimming, then the signal's own end (outside a PID namespace
// here, so the default action itself ends the child).
TEST(EndSignals, DimmedTheScreenIsRestoredAndTheSignalEndsTheProcess) {
    test::TempHome home;
    test::StubDir stubs({"light"});
    stubs.answer("light", "80.0\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        handle_end_signals();
        smooth_dim_screen();
        ::kill(::getpid(), SIGTERM);
        for (;;) ::pause();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    const auto calls = stubs.calls_of("light");
    ASSERT_EQ(calls.size(), 23u);  // -G, the ramp's 21 writes, and the one at the end
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"light", "-S", "80.0"}));
}

}  // namespace
}  // namespace pellum::pm

// The daemon's end signals in a child process of the test: a settings write
// under way when one comes leaves no temporary file beside the settings, a
// dimmed screen is brought back before the end, and a signal ignored at
// start stays ignored.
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
#include "harness/thread_faults.hpp"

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

// How a child of the test ended: its signal, or 1000 + its exit status.
int ended_by(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

// Dimmed, the end goes through the restoring thread: one write of the level
// from before dimming, then the signal's own end (outside a PID namespace
// here, so the default action itself ends the child). A signal that was
// ignored when the process started stays ignored (nohup's SIGHUP, SIGINT of
// a script's background job), and the others still restore. A restoring
// thread that could not start at first is started with the dimming.
TEST(EndSignals, DimmedTheScreenIsRestoredAndTheSignalEndsTheProcess) {
    struct Case {
        const char* what;
        int ignored;      // at start, 0 for none
        bool thread_fails;  // the restoring thread's first start
        int ender;
    };
    const std::vector<Case> cases{
        {"plain", 0, false, SIGTERM},
        {"SIGHUP ignored at start", SIGHUP, false, SIGINT},
        {"SIGINT ignored at start", SIGINT, false, SIGHUP},
        {"the restoring thread could not start at first", 0, true, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        test::StubDir stubs({"light"});
        stubs.answer("light", "80.0\n");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.ignored) ::signal(c.ignored, SIG_IGN);
            if (c.thread_fails) test::fail_std_thread_starts(1);
            handle_end_signals();
            if (c.thread_fails && test::pending_std_thread_failures() != 0) ::_exit(3);
            smooth_dim_screen();
            if (c.ignored) ::kill(::getpid(), c.ignored);  // changes nothing
            ::kill(::getpid(), c.ender);
            for (;;) ::pause();
        }
        EXPECT_EQ(ended_by(child), c.ender);
        const auto calls = stubs.calls_of("light");
        // -G, the ramp (21 writes, each read back and checked), then the
        // check and the one write at the end.
        ASSERT_EQ(calls.size(), 65u);
        EXPECT_EQ(calls.back(), (std::vector<std::string>{"light", "-S", "80.0"}));
    }
}

}  // namespace
}  // namespace pellum::pm

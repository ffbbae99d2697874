// pellum-pm with a standard output that takes nothing: a pipe nobody reads,
// where what its children print never holds them, so a refused suspend
// ends and the next ones still run; a terminal stopped with Ctrl+S, where
// its main loop goes on answering.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/process.hpp"
#include "pm_test_support.hpp"

namespace pellum::test {
namespace {

class DaemonOutput : public ::testing::Test {
protected:
    TempHome home;
    StubDir stubs;
    PrivateBuses buses;

    void SetUp() override {
        stubs.add("pellum-lock");
        stubs.add("light");
        ::setenv("PATH", (stubs.path() + ":" + bin_dir() + ":" + std::getenv("PATH")).c_str(), 1);
    }
    void config(const std::string& power_lines) {
        write_text(home / ".config/Talvex/Pellum.power.conf",
                   "[Power]\n" + power_lines + "shouldlockbeforelidsleep = false\ndimbrightnesspercentage = 30\n");
    }
};

TEST_F(DaemonOutput, AChildThatPrintsToAFullOutputNeverHoldsTheDaemon) {
    std::string said;
    for (int i = 0; i < 1000; ++i) said += "Failed to suspend system via logind: Access denied, line " + std::to_string(i) + "\n";
    stubs.answer("systemctl", said, 1, said);
    config("diminplugged = 0\nsleepinplugged = 1\n");
    TempDir d;
    const std::string fifo = d / "out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Kept open, never read: the pipe stays full once the first lines are in.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    Daemon daemon("", {}, {}, fifo);
    const bool three = wait_until([&] { return stubs.calls_of("systemctl").size() >= 3; }, std::chrono::seconds(60));
    EXPECT_TRUE(three) << stubs.calls_of("systemctl").size() << " suspends; " << daemon.err();
    ::close(reader);
}

// Its standard output a terminal stopped with Ctrl+S: the daemon goes on
// answering, and once the terminal is started again it tells how many
// lines it dropped meanwhile, and why.
TEST_F(DaemonOutput, AStoppedTerminalNeverHoldsTheMainLoop) {
    stubs.add("systemctl");
    config("diminplugged = 0\nsleepinplugged = 0\n");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal_path = ::ptsname(master);
    const int terminal = ::open(terminal_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(terminal, &t), 0);
    ::cfmakeraw(&t);
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &t), 0);
    std::string shown;
    auto read_shown = [&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
    };
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    Daemon daemon("", {}, {}, terminal_path);
    ASSERT_TRUE(wait_for_name("session", "com.talvex.Pellum.Caffeine")) << daemon.err();
    read_shown();
    ASSERT_EQ(::tcflow(terminal, TCOOFF), 0);  // what Ctrl+S does
    // No logind: each Toggle is refused and logs why.
    for (int i = 0; i < 5; ++i) {
        RunOptions o;
        o.timeout = std::chrono::seconds(30);
        const RunResult r = run({"gdbus", "call", "--session", "--timeout", "10", "-d", "com.talvex.Pellum.Caffeine", "-o",
                                 "/com/talvex/Pellum/Caffeine", "-m", "com.talvex.Pellum.Caffeine.Toggle"},
                                o);
        EXPECT_EQ(r.out, "(false,)\n") << "Toggle " << i << ": " << r.err;
        if (!r.ok()) break;
    }
    ASSERT_EQ(::tcflow(terminal, TCOON), 0);
    shown.clear();
    RunOptions o;
    o.timeout = std::chrono::seconds(30);
    run({"gdbus", "call", "--session", "-d", "com.talvex.Pellum.Caffeine", "-o", "/com/talvex/Pellum/Caffeine", "-m",
         "com.talvex.Pellum.Caffeine.Toggle"},
        o);
    EXPECT_TRUE(wait_until([&] {
        read_shown();
        return shown.find("log lines were dropped while the terminal was stopped\n") != std::string::npos;
    }, std::chrono::seconds(20)))
        << shown;
    ::close(terminal);
    ::close(master);
}

}  // namespace
}  // namespace pellum::test

// pellum-pm beside peers that misbehave: a notification service that is
// stopped, players that never answer, an `upower` that hangs, a flood of
// wake-up signals from someone who is not logind, a log nobody reads, and a
// display that goes away. The daemon's main loop keeps answering throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <gio/gio.h>
#include <iomanip>
#include <iostream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/process.hpp"
#include "pm_test_support.hpp"

namespace pellum::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string caffeine_ready = "[CAFFEINE] D-Bus service initialized at com.talvex.Pellum.Caffeine";
const std::string wake_line = "[INFO] PC/device wake up";
const std::string display_lost = "The display was lost; going on without one";
const std::string no_display = "No display to show the Power Options dialog on, ignoring request";

// SIGSTOP now, SIGCONT at the end of the scope: a peer that owns its name
// and never answers.
struct Frozen {
    int pid;
    explicit Frozen(int p) : pid(p) { ::kill(pid, SIGSTOP); }
    ~Frozen() { ::kill(pid, SIGCONT); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
};

class PeerTest : public ::testing::Test {
protected:
    TempHome home;
    StubDir stubs;
    std::unique_ptr<PrivateBuses> buses;
    std::unique_ptr<DbusMock> logind, notifications;
    std::unique_ptr<Daemon> daemon;
    GDBusConnection* session = nullptr;

    void SetUp() override {
        buses = std::make_unique<PrivateBuses>();
        stubs.add("systemctl");
        stubs.add("pellum-lock");
        stubs.add("light");
        ::setenv("PATH", (stubs.path() + ":" + bin_dir() + ":" + std::getenv("PATH")).c_str(), 1);
    }
    void TearDown() override {
        daemon.reset();
        if (session) g_object_unref(session);
    }
    void config(const std::string& power_lines) {
        write_text(home / ".config/Talvex/Pellum.power.conf",
                   "[Power]\n" + power_lines + "dimbrightnesspercentage = 30\n");
    }
    int suspends() const { return static_cast<int>(stubs.calls_of("systemctl").size()); }

    // A caffeine method called from this process (no gdbus start-up in the
    // figure): its answer, or "" on an error or no answer within `timeout`.
    std::string caffeine(const char* method, std::chrono::milliseconds timeout = 5s) {
        if (!session) {
            session = g_dbus_connection_new_for_address_sync(
                buses->session_address().c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
        }
        GVariant* reply = g_dbus_connection_call_sync(
            session, "com.talvex.Pellum.Caffeine", "/com/talvex/Pellum/Caffeine", "com.talvex.Pellum.Caffeine", method,
            nullptr, G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), nullptr, nullptr);
        if (!reply) return "";
        gboolean value = FALSE;
        g_variant_get(reply, "(b)", &value);
        g_variant_unref(reply);
        return value ? "true" : "false";
    }
    // How long a GetStatus takes, and that it answered.
    std::chrono::milliseconds timed_status(std::chrono::milliseconds timeout = 5s) {
        const auto t0 = Clock::now();
        EXPECT_NE(caffeine("GetStatus", timeout), "");
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    }
};

// A battery at 3 % on discharge with the critical action Sleep, and a
// notification service that never answers: the suspend comes ten seconds
// after the warning, and the caffeine service answers at once throughout,
// a Toggle (which notifies too) as well.
TEST_F(PeerTest, AFrozenNotificationServiceDelaysNeitherTheCriticalSuspendNorTheService) {
    logind = std::make_unique<DbusMock>(DbusMock::from_template("logind", true));
    notifications = std::make_unique<DbusMock>(DbusMock::from_template("notification_daemon", false));
    Frozen frozen(notifications->pid());
    stubs.answer("upower",
                 "Device: /org/freedesktop/UPower/devices/battery_BAT0\n  native-path: BAT0\n  battery\n"
                 "    state: discharging\n    percentage: 3%\n");
    config("shouldlockbeforelidsleep = false\n");
    const auto started = Clock::now();
    daemon = std::make_unique<Daemon>();
    ASSERT_TRUE(daemon->wait_line(caffeine_ready)) << daemon->out() << daemon->err();
    std::chrono::milliseconds slowest{0};
    for (int i = 0; suspends() == 0 && Clock::now() - started < 40s; ++i) {
        const auto t0 = Clock::now();
        EXPECT_NE(caffeine(i % 4 == 1 ? "Toggle" : "GetStatus", 5s), "") << "call " << i;
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0));
        std::this_thread::sleep_for(200ms);
    }
    const auto suspended_after = Clock::now() - started;
    ASSERT_EQ(suspends(), 1) << daemon->out();
    std::cout << "suspend " << std::chrono::duration_cast<std::chrono::milliseconds>(suspended_after).count()
              << " ms after start; slowest call " << slowest.count() << " ms\n";
    // The countdown's ten seconds and a start-up; the old daemon took 60.
    EXPECT_LT(suspended_after, 25s);
    EXPECT_LT(slowest, 1s);
    EXPECT_EQ(stubs.calls_of("systemctl").at(0), (std::vector<std::string>{"systemctl", "suspend"}));
    const std::string out = daemon->out();
    EXPECT_NE(out.find("percentage 3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("System suspending...\n"), std::string::npos) << out;
}

// Ten players that never answer and an `upower -d` that hangs: the queries
// run off the main loop, so the service answers at once while they wait,
// and idle suspend still comes (a failed query is no reading, as before).
TEST_F(PeerTest, FrozenPlayersAndAHangingUpowerNeverHoldTheService) {
    std::vector<std::unique_ptr<DbusMock>> players;
    std::vector<std::unique_ptr<Frozen>> frozen;
    for (int i = 0; i < 10; ++i) {
        players.push_back(std::make_unique<DbusMock>(DbusMock::object(
            "org.mpris.MediaPlayer2.frozen" + std::to_string(i), "/org/mpris/MediaPlayer2",
            "org.mpris.MediaPlayer2.Player")));
        frozen.push_back(std::make_unique<Frozen>(players.back()->pid()));
    }
    stubs.sleep("upower", 60);
    config("diminplugged = 0\nsleepinplugged = 12\nshouldlockbeforelidsleep = false\n");
    daemon = std::make_unique<Daemon>();
    ASSERT_TRUE(daemon->wait_line(caffeine_ready)) << daemon->out() << daemon->err();
    std::vector<std::chrono::milliseconds> times;
    for (const auto t0 = Clock::now(); Clock::now() - t0 < 10s;) {
        times.push_back(timed_status());
        std::this_thread::sleep_for(50ms);
    }
    std::sort(times.begin(), times.end());
    const auto median = times[times.size() / 2];
    std::cout << "GetStatus over 10 s, " << times.size() << " calls: min " << times.front().count() << " ms, median "
              << median.count() << " ms, max " << times.back().count() << " ms\n";
    EXPECT_LT(median, 100ms);
    EXPECT_LT(times.back(), 1s);  // the old daemon took 5 s and more
    ASSERT_TRUE(daemon->wait_line("System suspending...", 1, 30s)) << daemon->out();
    // The start-up check's reading, then the idle round's once the limit came.
    EXPECT_GE(stubs.calls_of("upower").size(), 2u);
}

// 20,000 PrepareForSleep(false) from a connection that is not logind's: the
// bus does not even hand them to the daemon, so they cost it nothing, and
// logind's own wake-up still counts.
TEST_F(PeerTest, SpoofedWakeUpsCostNothing) {
    logind = std::make_unique<DbusMock>(DbusMock::from_template("logind", true));
    daemon = std::make_unique<Daemon>();
    ASSERT_TRUE(daemon->wait_line(caffeine_ready)) << daemon->out() << daemon->err();
    const int pid = daemon->program_pid();
    ASSERT_GT(pid, 0);
    const double before = cpu_seconds(pid);
    TempDir dir;
    write_text(dir / "spoof.py",
               "import dbus, os\n"
               "bus = dbus.bus.BusConnection(os.environ['DBUS_SYSTEM_BUS_ADDRESS'])\n"
               "for i in range(20000):\n"
               "    m = dbus.lowlevel.SignalMessage('/org/freedesktop/login1', 'org.freedesktop.login1.Manager',"
               " 'PrepareForSleep')\n"
               "    m.append(False, signature='b')\n"
               "    bus.send_message(m)\n"
               "bus.flush()\n");
    RunOptions o;
    o.timeout = 120s;
    ASSERT_TRUE(run({"/usr/bin/python3", dir / "spoof.py"}, o).ok());
    // Behind whatever the signals left queued.
    EXPECT_EQ(caffeine("GetStatus", 60s), "false");
    const double spent = cpu_seconds(pid) - before;
    EXPECT_LT(spent, 1.0) << "CPU seconds";  // the old daemon spent seconds asking who owns login1
    EXPECT_EQ(daemon->count(wake_line), 0);
    gdbus({"call", "--system", "-d", "org.freedesktop.login1", "-o", "/org/freedesktop/login1", "-m",
           "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
           "[<false>]"});
    ASSERT_TRUE(daemon->wait_line(wake_line));
}

// Standard output a pipe that nobody reads: the service still answers, and
// once the pipe is read again one line says how many lines did not fit;
// every line that came out is whole.
TEST_F(PeerTest, ALogNobodyReadsNeverBlocksTheLoop) {
    logind = std::make_unique<DbusMock>(DbusMock::from_template("logind", true));
    notifications = std::make_unique<DbusMock>(DbusMock::from_template("notification_daemon", false));
    TempDir dir;
    const std::string fifo = dir / "out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // read end kept, never drained
    ASSERT_GE(reader, 0);
    ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_reader{reader};
    std::string got;
    auto drain = [&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    };
    daemon = std::make_unique<Daemon>("", std::vector<std::string>{}, std::vector<std::string>{}, fifo);
    ASSERT_TRUE(wait_until([&] {
        drain();
        return got.find(caffeine_ready + "\n") != std::string::npos;
    })) << got;
    // Each Toggle logs two or three lines: the 4 KiB pipe is full long before the end.
    for (int i = 0; i < 120; ++i) {
        const auto t0 = Clock::now();
        ASSERT_NE(caffeine("Toggle", 5s), "") << "Toggle " << i;
        EXPECT_LT(Clock::now() - t0, 1s) << "Toggle " << i;
    }
    drain();
    const size_t before = got.size();
    ASSERT_EQ(caffeine("Toggle"), "true");  // the 121st: on
    ASSERT_TRUE(wait_until([&] {
        drain();
        return got.find("[CAFFEINE] Activated\n", before) != std::string::npos;
    })) << got.substr(before);
    const std::string after = got.substr(before);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(after, m,
                                 std::regex("([0-9]+) log lines were dropped while the output was full\n"
                                            "\\[CAFFEINE\\] Inhibit lock acquired \\(fd=[0-9]+\\)\n"
                                            "\\[CAFFEINE\\] Activated\n")))
        << after;
    EXPECT_GT(std::stoi(m[1]), 100) << after;
    // A line cut in the middle would show as a line that is none of these.
    std::istringstream lines(got);
    for (std::string l; std::getline(lines, l);)
        EXPECT_TRUE(std::regex_match(l, std::regex("\\[CAFFEINE\\] .*|Configuration loaded|percentage .*|"
                                                   "Battery info error: .*|No input devices found to monitor|"
                                                   "[0-9]+ log lines were dropped while the output was full")))
            << l;
}

// An X server of the test's own; ends with the scope.
class XServer {
public:
    XServer() : proc_({"Xvfb", "-displayfd", "1", "-nolisten", "tcp"}, dir_ / "out", dir_ / "err") {
        if (!wait_until([&] { return read_text(dir_ / "out").find('\n') != std::string::npos; }, 20s))
            throw std::runtime_error("Xvfb did not start: " + read_text(dir_ / "err"));
        const std::string out = read_text(dir_ / "out");
        display_ = ":" + out.substr(0, out.find('\n'));
    }
    const std::string& display() const { return display_; }
    void stop() { proc_.stop(); }
    void kill() { ::kill(proc_.pid(), SIGKILL); }  // a crash: nothing is said to the clients

private:
    TempDir dir_;
    Background proc_;
    std::string display_;
};

// The X server ends (a compositor or Xwayland restart): the daemon says so
// once and goes on; a power button set to "Ask" then does what it does
// without a display. With the dialog open at that moment, the dialog goes,
// no action runs and nothing warns.
TEST_F(PeerTest, TheDaemonOutlivesItsDisplay) {
    struct Case {
        const char* what;
        bool dialog_open;
    };
    for (const Case& c : {Case{"no dialog", false}, Case{"the dialog open", true}}) {
        SCOPED_TRACE(c.what);
        XServer x;
        TempDir gate;
        // A power button press when the test says, as often as it says.
        stubs.script("acpi_listen", "while :; do if [ -e '" + gate / "press" + "' ]; then rm -f '" + gate / "press" +
                                        "'; echo 'button/power PBTN 00000080 00000000'; fi; sleep 0.1; done\n");
        auto press = [&] { write_text(gate / "press", ""); };
        config("diminplugged = 0\nsleepinplugged = 0\nshouldlockbeforelidsleep = false\n");
        daemon = std::make_unique<Daemon>("", std::vector<std::string>{"DISPLAY=" + x.display(), "WAYLAND_DISPLAY"});
        ASSERT_TRUE(daemon->wait_line(caffeine_ready)) << daemon->out() << daemon->err();
        if (c.dialog_open) {
            press();
            ASSERT_TRUE(daemon->wait_line("System will go for the user response...")) << daemon->out();
            std::this_thread::sleep_for(500ms);  // built and shown
        }
        x.stop();
        ASSERT_TRUE(daemon->wait_line(display_lost, 1, 10s)) << daemon->out() << daemon->err();
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(daemon->wait_exit(0ms), -1) << daemon->err();  // still running
        EXPECT_EQ(caffeine("GetStatus"), "false");
        press();
        ASSERT_TRUE(daemon->wait_line(no_display, 1, 10s)) << daemon->out();
        EXPECT_EQ(daemon->count(display_lost), 1);
        // An expected loss: no GLib warning from a teardown on the dead display.
        EXPECT_EQ(daemon->err().find("WARNING"), std::string::npos) << daemon->err();
        EXPECT_EQ(daemon->err().find("CRITICAL"), std::string::npos) << daemon->err();
        EXPECT_EQ(suspends(), 0);  // the dialog's choices never ran
        EXPECT_TRUE(stubs.calls_of("pellum-lock").empty());
        // An idle loop, not one that spins on the dead connection.
        const int pid = daemon->program_pid();
        const double before = cpu_seconds(pid);
        std::this_thread::sleep_for(2s);
        EXPECT_LT(cpu_seconds(pid) - before, 0.5);
        daemon.reset();
    }
}

// The X server dies at any instant: a few milliseconds after a power-button
// press set to "Ask" (the dialog is being started, built or shown) and after
// the daemon's own start (GTK's display set-up once came there). Every time
// the daemon runs on and answers, runs no action, and prints no GLib warning.
TEST_F(PeerTest, TheDisplayMayGoAtAnyInstant) {
    TempDir gate;
    const std::string fifo = gate / "press";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A press the moment the test writes a line.
    stubs.script("acpi_listen", "while read -r _ < '" + fifo + "'; do echo 'button/power PBTN 00000080 00000000'; done\n");
    config("diminplugged = 0\nsleepinplugged = 0\n");
    std::ostringstream table;
    table << "X killed            | ms  | daemon\n";
    int failures = 0;
    for (const bool after_press : {true, false}) {
        for (const int ms : {0, 5, 10, 20, 30, 40, 50, 60, 80, 100, 110, 120, 150}) {
            SCOPED_TRACE((after_press ? "after the press, " : "after the start, ") + std::to_string(ms) + " ms");
            XServer x;
            daemon = std::make_unique<Daemon>("", std::vector<std::string>{"DISPLAY=" + x.display(), "WAYLAND_DISPLAY",
                                                                           "GDK_BACKEND"});
            if (after_press) {
                ASSERT_TRUE(daemon->wait_line(caffeine_ready)) << daemon->out() << daemon->err();
                const int fd = ::open(fifo.c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::write(fd, "x\n", 2), 2);
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            x.kill();
            const bool ready = daemon->wait_line(caffeine_ready, 1, 20s);
            std::this_thread::sleep_for(1500ms);  // whatever the loss leads to has come
            const int status = daemon->wait_exit(0ms);
            const std::string answer = status == -1 ? caffeine("GetStatus") : "";
            const std::string err = daemon->err();
            const bool warned = err.find("WARNING") != std::string::npos || err.find("CRITICAL") != std::string::npos;
            const bool ok = ready && status == -1 && answer == "false" && !warned && suspends() == 0 &&
                            stubs.calls_of("pellum-lock").empty();
            failures += ok ? 0 : 1;
            EXPECT_TRUE(ok) << "status " << status << ", answer '" << answer << "'\n" << daemon->out() << err;
            table << (after_press ? "after the press    " : "after the start    ") << " | " << std::setw(3) << ms
                  << " | "
                  << (status != -1 ? "ended, status " + std::to_string(status)
                                   : answer == "false" ? std::string("runs on, answers") : std::string("runs, no answer"))
                  << (warned ? ", GLib warning" : "")
                  << (daemon->count(display_lost) ? ", said the display was lost" : "") << "\n";
            daemon.reset();
        }
    }
    std::cout << table.str();
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace pellum::test

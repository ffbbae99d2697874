// pellum-pm as a whole, from outside: its file, its caffeine service called
// with gdbus and pellum-pm-caffeine, idle dimming with the real light, idle
// suspend through a systemctl stand-in, and what holds idle back. logind and
// the notification service are python3-dbusmock on private buses.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "core/process.hpp"
#include "pm_test_support.hpp"

namespace pellum::test {
namespace {

const std::string caffeine_ready = "[CAFFEINE] D-Bus service initialized at com.talvex.Pellum.Caffeine";
const std::string wake_line = "[INFO] PC/device wake up";

class DaemonTest : public ::testing::Test {
protected:
    TempHome home;
    StubDir stubs;
    std::unique_ptr<PrivateBuses> buses;
    std::unique_ptr<DbusMock> logind, notifications;
    std::unique_ptr<FakeBacklight> backlight;
    std::unique_ptr<Daemon> daemon;

    void SetUp() override {
        buses = std::make_unique<PrivateBuses>();
        stubs.add("systemctl");
        stubs.add("pellum-lock");
        stubs.add("light");  // the real one only ever on a fake backlight
        ::setenv("PATH", (stubs.path() + ":" + bin_dir() + ":" + std::getenv("PATH")).c_str(), 1);
    }
    void with_logind() { logind = std::make_unique<DbusMock>(DbusMock::from_template("logind", true)); }
    void with_notifications() {
        notifications = std::make_unique<DbusMock>(DbusMock::from_template("notification_daemon", false));
    }
    void config(const std::string& power_lines) {
        write_text(home / ".config/Talvex/Pellum.power.conf", "[Power]\n" + power_lines + "dimbrightnesspercentage = 30\n");
    }
    void start(bool with_backlight = false, const std::vector<std::string>& env = {},
               const std::vector<std::string>& runner = {}) {
        if (with_backlight && !backlight) backlight = std::make_unique<FakeBacklight>(stubs, 800);
        daemon = std::make_unique<Daemon>(backlight ? backlight->dir() : "", env, runner);
    }
    std::string caffeine(const std::string& method, const std::vector<std::string>& args = {}) {
        std::vector<std::string> a{"call", "--session", "-d", "com.talvex.Pellum.Caffeine", "-o",
                                   "/com/talvex/Pellum/Caffeine", "-m", "com.talvex.Pellum.Caffeine." + method};
        a.insert(a.end(), args.begin(), args.end());
        return gdbus(a);
    }
    RunResult caffeine_client(const std::string& what) {
        RunOptions o;
        o.timeout = std::chrono::seconds(30);
        return run({bin_dir() + "/pellum-pm-caffeine", what}, o);
    }
    std::string inhibitors() {
        return gdbus({"call", "--system", "-d", "org.freedesktop.login1", "-o", "/org/freedesktop/login1", "-m",
                      "org.freedesktop.login1.Manager.ListInhibitors"});
    }
    void logind_emits(bool starting) {
        gdbus({"call", "--system", "-d", "org.freedesktop.login1", "-o", "/org/freedesktop/login1", "-m",
               "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
               starting ? "[<true>]" : "[<false>]"});
    }
    void logind_wakes() { logind_emits(false); }
    void someone_else_says_woken() {
        gdbus({"emit", "--system", "--object-path", "/org/freedesktop/login1", "--signal",
               "org.freedesktop.login1.Manager.PrepareForSleep", "false"});
    }
    int suspends() const { return static_cast<int>(stubs.calls_of("systemctl").size()); }
};

TEST_F(DaemonTest, FirstStartWritesItsFileAndTheCaffeineServiceTakesAndReleasesTheInhibitor) {
    with_logind();
    with_notifications();
    start();
    ASSERT_TRUE(daemon->wait_line(caffeine_ready)) << daemon->out() << daemon->err();
    EXPECT_EQ(read_text(home / ".config/Talvex/Pellum.power.conf"),
              "[Power]\npowerbuttonrelease = Ask\nsleepbuttonrelease = Sleep\nlidclosed = Sleep\n"
              "diminbattery = 60\ndiminplugged = 300\nsleepinbattery = 600\nsleepinplugged = 1800\n"
              "shouldlockbeforelidsleep = True\nbatterylowwarning = 15\nbatterycriticalwarning = 5\n"
              "batterylowaction = Notify\nbatterycriticalaction = Sleep\ndimbrightnesspercentage = 30\n\n");
    EXPECT_EQ(caffeine("GetStatus"), "(false,)\n");
    EXPECT_EQ(caffeine("Toggle"), "(true,)\n");
    EXPECT_NE(inhibitors().find("('sleep:idle', 'pellum-pm', 'Caffeine mode active', 'block'"), std::string::npos);
    EXPECT_EQ(caffeine("GetStatus"), "(true,)\n");
    EXPECT_EQ(caffeine("Toggle"), "(false,)\n");
    EXPECT_TRUE(wait_until([&] { return inhibitors() == "(@a(ssssuu) [],)\n"; }));
    EXPECT_EQ(caffeine("SetStatus", {"true"}), "(true,)\n");
    EXPECT_EQ(caffeine("SetStatus", {"true"}), "(true,)\n");
    EXPECT_EQ(caffeine("SetStatus", {"false"}), "(true,)\n");
    EXPECT_EQ(caffeine("SetStatus", {"false"}), "(true,)\n");
    EXPECT_EQ(daemon->count("[CAFFEINE] Activated"), 2);
    EXPECT_EQ(daemon->count("[CAFFEINE] Deactivated"), 2);
    EXPECT_EQ(daemon->count("[CAFFEINE] No active inhibit lock"), 0);
    const std::string out = daemon->out();
    EXPECT_NE(out.find("[CAFFEINE] Inhibit lock acquired (fd="), std::string::npos);
    EXPECT_NE(out.find("[CAFFEINE] Inhibit lock released (fd="), std::string::npos);
    EXPECT_EQ(out.find("Failed to show notification"), std::string::npos) << out;
    const std::string notes = notifications->log();
    EXPECT_NE(notes.find("Notify \"Corvane System - Pellum Power Manager\" 0 \"dialog-information\" \"Caffeine Activated\" "
                         "\"System will not sleep due to idle timeout\""),
              std::string::npos)
        << notes;
    EXPECT_NE(notes.find("\"Caffeine Deactivated\" \"System will sleep normally after idle timeout\""), std::string::npos);

    // The client program.
    RunResult on = caffeine_client("on");
    EXPECT_EQ(on.exit_code, 0);
    EXPECT_EQ(on.out, "on\n");
    EXPECT_NE(inhibitors().find("pellum-pm"), std::string::npos);
    EXPECT_EQ(caffeine_client("status").out, "on\n");
    RunResult off = caffeine_client("off");
    EXPECT_EQ(off.exit_code, 0);
    EXPECT_EQ(off.out, "off\n");
    EXPECT_EQ(caffeine_client("toggle").out, "on\n");
    EXPECT_EQ(caffeine_client("bogus").exit_code, 2);
}

TEST_F(DaemonTest, ARefusedInhibitorLeavesCaffeineOffAndSaysSo) {
    start();  // no logind on the system bus
    ASSERT_TRUE(daemon->wait_line(caffeine_ready)) << daemon->out() << daemon->err();
    EXPECT_EQ(caffeine("Toggle"), "(false,)\n");
    EXPECT_EQ(caffeine("GetStatus"), "(false,)\n");
    EXPECT_EQ(caffeine("SetStatus", {"true"}), "(false,)\n");
    RunResult on = caffeine_client("on");
    EXPECT_EQ(on.exit_code, 1);
    EXPECT_EQ(on.out, "off\n");
    const std::string out = daemon->out();
    EXPECT_NE(out.find("[CAFFEINE] Failed to acquire inhibit lock: "), std::string::npos);
    EXPECT_EQ(out.find("[CAFFEINE] Activated"), std::string::npos);
}

TEST_F(DaemonTest, IdleDimsWithTheRealLightAndAWakeUpFromLogindRestores) {
    with_logind();
    config("diminplugged = 1\nsleepinplugged = 0\n");
    start(true);
    ASSERT_TRUE(daemon->wait_line("Smoothly dimming screen due to inactivity")) << daemon->out() << daemon->err();
    auto writes = [&] {
        std::vector<std::string> w = backlight->light_calls();
        std::erase(w, "-G");  // the reads and checks between the writes
        return w;
    };
    ASSERT_TRUE(wait_until([&] { return writes().size() >= 21; }));
    EXPECT_EQ(writes()[0], "-S 77.2");
    EXPECT_EQ(writes()[20], "-S 24.0");
    ASSERT_TRUE(wait_until([&] { return backlight->brightness() == "240"; }));
    someone_else_says_woken();  // not logind: ignored
    logind_wakes();
    ASSERT_TRUE(daemon->wait_line("Smoothly restoring screen brightness"));
    ASSERT_TRUE(daemon->wait_line(wake_line));
    EXPECT_TRUE(wait_until([&] { return backlight->brightness() == "800"; }));
    ASSERT_TRUE(daemon->wait_line("Smoothly dimming screen due to inactivity", 2));  // idle again
    EXPECT_EQ(daemon->count(wake_line), 1);
}

TEST_F(DaemonTest, IdleSuspendWaitsForTheWakeUpOfLogindItself) {
    with_logind();
    config("diminplugged = 0\nsleepinplugged = 2\nshouldlockbeforelidsleep = no\n");
    start();
    ASSERT_TRUE(daemon->wait_line("System suspending...")) << daemon->out() << daemon->err();
    // The whole-second timer may fire late by up to a second.
    const std::string out = daemon->out();
    EXPECT_TRUE(out.find("Sleep due to inactivity (2s)\nSystem suspending...\n") != std::string::npos ||
                out.find("Sleep due to inactivity (3s)\nSystem suspending...\n") != std::string::npos)
        << out;
    ASSERT_TRUE(wait_until([&] { return suspends() == 1; }));
    EXPECT_EQ(stubs.calls_of("systemctl").at(0), (std::vector<std::string>{"systemctl", "suspend"}));
    someone_else_says_woken();
    logind_emits(true);  // going to sleep changes nothing
    iterate_for(std::chrono::milliseconds(3500));  // held: our suspend has not been woken from
    EXPECT_EQ(suspends(), 1);
    EXPECT_EQ(daemon->count(wake_line), 0);
    logind_wakes();
    ASSERT_TRUE(daemon->wait_line(wake_line));
    ASSERT_TRUE(daemon->wait_line("System suspending...", 2));
    EXPECT_TRUE(wait_until([&] { return suspends() == 2; }));
}

TEST_F(DaemonTest, AFailedSuspendIsLoggedAndLaterSuspendsStillRun) {
    config("diminplugged = 0\nsleepinplugged = 1\nshouldlockbeforelidsleep = false\n");
    stubs.answer("systemctl", "", 1, "Call to Suspend failed: Access denied\n");
    start();
    ASSERT_TRUE(daemon->wait_line("Command failed: systemctl suspend (exit status 1)"))
        << daemon->out() << daemon->err();
    ASSERT_TRUE(daemon->wait_line("System suspending...", 2));
    EXPECT_EQ(daemon->count("Sleep already triggered, skipping duplicate call."), 0);
}

TEST_F(DaemonTest, TheLockerStartsBeforeTheSuspend) {
    config("diminplugged = 0\nsleepinplugged = 1\n");
    start();
    ASSERT_TRUE(wait_until([&] { return suspends() == 1; })) << daemon->out() << daemon->err();
    const auto calls = stubs.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"pellum-lock"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"systemctl", "suspend"}));
}

// Runs the daemon as a script's background job: not the first process of its
// namespace, so its end does not end the namespace, and with SIGINT ignored.
const std::vector<std::string> background_job{"bash", "-c", "\"$@\" & wait; exec sleep 1000", "--"};

bool alive(int pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(") ");
    return end != std::string::npos && stat.compare(end + 2, 1, "Z") != 0;
}

// The screen stays locked: the locker (here the power button's Lock) runs on
// when the daemon ends, by a signal or killed outright.
TEST_F(DaemonTest, TheLockerOutlivesTheDaemon) {
    stubs.add("acpi_listen");
    stubs.answer("acpi_listen", "button/power PBTN 00000080 00000000\n");
    stubs.script("pellum-lock", "while [ -d \"$dir\" ]; do /usr/bin/sleep 0.05; done\n");
    config("powerbuttonrelease = Lock\n");
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        start(false, {}, background_job);
        ASSERT_TRUE(daemon->wait_line("Locking the screen...")) << daemon->out() << daemon->err();
        int locker = -1;
        ASSERT_TRUE(wait_until([&] { return (locker = daemon->find_process("pellum-lock", true)) > 0; }))
            << daemon->out() << daemon->err();
        ASSERT_EQ(::kill(daemon->program_pid(), sig), 0);
        ASSERT_TRUE(wait_until([&] { return daemon->program_pid() < 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(alive(locker));
        daemon.reset();  // the namespace ends, and the locker with it
    }
}

// A daemon killed while the screen is dimmed: the next one brings the level
// from before dimming back, unless someone else set one meanwhile.
TEST_F(DaemonTest, AScreenLeftDimmedByAKilledDaemonIsRestoredByTheNext) {
    struct Case {
        const char* what;
        std::string someone_sets;  // raw, "" for nobody
        std::string restored;
    };
    for (const Case& c : {Case{"untouched", "", "800"}, Case{"set by someone else meanwhile", "500", "500"}}) {
        SCOPED_TRACE(c.what);
        TempDir runtime;
        const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime.path()};
        const std::string kept = runtime / "pellum-pm.dimmed";
        config("diminplugged = 1\nsleepinplugged = 0\n");
        start(true, env);
        ASSERT_TRUE(wait_until([&] { return backlight->brightness() == "240" && read_text(kept) == "80.0\n24.0\n"; }))
            << daemon->out() << daemon->err() << read_text(kept);
        if (!c.someone_sets.empty()) write_text(backlight->dir() + "/backlight/fake/brightness", c.someone_sets);
        ASSERT_EQ(::kill(daemon->program_pid(), SIGKILL), 0);
        ASSERT_GE(daemon->wait_exit(std::chrono::seconds(10)), 0);
        EXPECT_TRUE(exists(kept));
        config("diminplugged = 0\nsleepinplugged = 0\n");
        start(true, env);
        EXPECT_TRUE(wait_until([&] { return !exists(kept); })) << daemon->out() << daemon->err();
        EXPECT_TRUE(wait_until([&] { return backlight->brightness() == c.restored; })) << backlight->brightness();
        EXPECT_EQ(daemon->count(c.someone_sets.empty() ? "The screen was left dimmed; restoring it to 80.0"
                                                       : "Brightness set to 50.0 meanwhile; keeping it"),
                  1)
            << daemon->out();
        daemon.reset();
        backlight.reset();
    }
}

// Caffeine switched on by the installer holds across a restart of the
// daemon, inhibitor and all; when it ends, idle counts from that moment.
TEST_F(DaemonTest, CaffeineOutlastsARestartAndItsEndStartsTheIdleCount) {
    with_logind();
    with_notifications();
    TempDir runtime;
    const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime.path()};
    config("diminplugged = 0\nsleepinplugged = 3\nshouldlockbeforelidsleep = false\n");
    start(false, env);
    ASSERT_TRUE(daemon->wait_line(caffeine_ready)) << daemon->out() << daemon->err();
    EXPECT_EQ(caffeine("Toggle"), "(true,)\n");
    std::this_thread::sleep_for(std::chrono::seconds(4));  // past the sleep limit, no input
    EXPECT_EQ(caffeine("Toggle"), "(false,)\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(suspends(), 0) << daemon->out();
    EXPECT_TRUE(wait_until([&] { return suspends() == 1; }, std::chrono::seconds(10))) << daemon->out();

    EXPECT_EQ(caffeine("SetStatus", {"true"}), "(true,)\n");
    ASSERT_EQ(::kill(daemon->program_pid(), SIGTERM), 0);
    ASSERT_GE(daemon->wait_exit(std::chrono::seconds(10)), 0);
    start(false, env);
    ASSERT_TRUE(daemon->wait_line(caffeine_ready)) << daemon->out() << daemon->err();
    EXPECT_EQ(caffeine("GetStatus"), "(true,)\n");
    EXPECT_EQ(daemon->count("[CAFFEINE] Activated again, as before the restart"), 1) << daemon->out();
    EXPECT_NE(daemon->out().find("[CAFFEINE] Inhibit lock acquired (fd="), std::string::npos);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_EQ(suspends(), 1);  // none more while caffeine holds
    EXPECT_EQ(caffeine("Toggle"), "(false,)\n");
    EXPECT_FALSE(exists(runtime / "pellum-pm.caffeine"));
}

// Started under nohup (SIGHUP ignored) or as a script's background job
// (SIGINT ignored), the daemon ignores that signal too; SIGTERM still ends it.
TEST_F(DaemonTest, ASignalIgnoredAtStartDoesNotEndTheDaemon) {
    struct Case {
        const char* what;
        std::vector<std::string> runner;
        int ignored;
    };
    for (const Case& c : {Case{"nohup", {"nohup"}, SIGHUP}, Case{"a background job", background_job, SIGINT}}) {
        SCOPED_TRACE(c.what);
        start(false, {}, c.runner);
        ASSERT_TRUE(daemon->wait_line(caffeine_ready)) << daemon->out() << daemon->err();
        const int pm = daemon->program_pid();
        ASSERT_EQ(::kill(pm, c.ignored), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(alive(pm));
        ASSERT_EQ(::kill(pm, SIGTERM), 0);
        EXPECT_TRUE(wait_until([&] { return !alive(pm); }, std::chrono::seconds(10)));
        daemon.reset();
    }
}

// Under a thread limit the restoring thread cannot start with the daemon:
// the daemon runs on, starts it when it dims, and an end signal restores.
TEST_F(DaemonTest, ARestoringThreadThatCouldNotStartIsThereWhenTheScreenDims) {
    TempDir faults;
    write_text(faults / "fail", "");
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    config("diminplugged = 1\nsleepinplugged = 0\n");
    start(true, {"LD_PRELOAD=" + build_dir() + "/tests/harness/libpellum-thread-faults-preload.so",
                 "PELLUM_FAIL_THREADS_FILE=" + faults / "fail", "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0"});
    ASSERT_TRUE(wait_until([&] { return backlight->brightness() == "240"; })) << daemon->out() << daemon->err();
    EXPECT_FALSE(exists(faults / "fail"));  // the one start has failed
    EXPECT_NE(daemon->err().find("Could not start a thread for end signals"), std::string::npos) << daemon->err();
    ASSERT_EQ(::kill(daemon->program_pid(), SIGTERM), 0);
    EXPECT_TRUE(wait_until([&] { return backlight->brightness() == "800"; })) << daemon->out() << daemon->err();
}

TEST_F(DaemonTest, APlayingPlayerHoldsIdleBackUntilItPauses) {
    auto player = DbusMock::object("org.mpris.MediaPlayer2.vlc", "/org/mpris/MediaPlayer2",
                                   "org.mpris.MediaPlayer2.Player");
    gdbus({"call", "--session", "-d", "org.mpris.MediaPlayer2.vlc", "-o", "/org/mpris/MediaPlayer2", "-m",
           "org.freedesktop.DBus.Mock.AddProperty", "org.mpris.MediaPlayer2.Player", "PlaybackStatus", "<'Playing'>"});
    stubs.answer("upower", "");
    config("diminplugged = 0\nsleepinplugged = 1\nshouldlockbeforelidsleep = false\n");
    start();
    ASSERT_TRUE(daemon->wait_line("Configuration loaded"));
    iterate_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(suspends(), 0);
    // Held back, the idle check asks no battery reading: only the battery
    // check at start-up runs `upower`.
    EXPECT_LE(stubs.calls_of("upower").size(), 1u);
    gdbus({"call", "--session", "-d", "org.mpris.MediaPlayer2.vlc", "-o", "/org/mpris/MediaPlayer2", "-m",
           "org.freedesktop.DBus.Properties.Set", "org.mpris.MediaPlayer2.Player", "PlaybackStatus", "<'Paused'>"});
    ASSERT_TRUE(daemon->wait_line("System suspending...")) << daemon->out();
}

// A player starts playing shortly before the sleep limit while a round of
// the idle queries takes 2.5 s (`wf-info`, within its 3-second time-out):
// the suspend is decided on a round begun once the limit was reached, which
// finds the player playing, so it never comes. With a dimming limit before
// it, rounds run already, and the one under way at the sleep limit began
// before the playback.
TEST_F(DaemonTest, MediaThatStartsJustBeforeTheLimitHoldsIdleBack) {
    stubs.sleep("wf-info", 2.5);
    stubs.answer("upower", "");
    struct Case {
        double before;  // seconds of playback before the sleep limit (8 s)
        int dim;        // the dimming limit, 0 for none
    };
    for (const Case c : {Case{1.5, 0}, Case{2.5, 0}, Case{1.0, 3}}) {
        SCOPED_TRACE("playing from " + std::to_string(c.before) + " s before the limit, dimming at " +
                     std::to_string(c.dim) + " s");
        config("diminplugged = " + std::to_string(c.dim) + "\nsleepinplugged = 8\nshouldlockbeforelidsleep = false\n");
        auto player = DbusMock::object("org.mpris.MediaPlayer2.vlc", "/org/mpris/MediaPlayer2",
                                       "org.mpris.MediaPlayer2.Player");
        gdbus({"call", "--session", "-d", "org.mpris.MediaPlayer2.vlc", "-o", "/org/mpris/MediaPlayer2", "-m",
               "org.freedesktop.DBus.Mock.AddProperty", "org.mpris.MediaPlayer2.Player", "PlaybackStatus",
               "<'Paused'>"});
        const auto t0 = std::chrono::steady_clock::now();
        start();
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(static_cast<int>((8 - c.before) * 1000)));
        gdbus({"call", "--session", "-d", "org.mpris.MediaPlayer2.vlc", "-o", "/org/mpris/MediaPlayer2", "-m",
               "org.freedesktop.DBus.Properties.Set", "org.mpris.MediaPlayer2.Player", "PlaybackStatus",
               "<'Playing'>"});
        std::this_thread::sleep_until(t0 + std::chrono::seconds(13));
        EXPECT_EQ(daemon->count("System suspending..."), 0) << daemon->out();
        EXPECT_EQ(suspends(), 0);
        daemon.reset();
    }
}

TEST_F(DaemonTest, AFullScreenViewHoldsIdleBackUntilItLeaves) {
    TempDir dir;
    Background compositor({build_dir() + "/platform/bin/pellum-wf-fullscreen", "--fullscreen"}, dir / "out",
                          dir / "err");
    ASSERT_TRUE(wait_for_name("session", "org.wayfire.Compositor"));
    config("diminplugged = 0\nsleepinplugged = 1\nshouldlockbeforelidsleep = false\n");
    start();
    ASSERT_TRUE(daemon->wait_line("Configuration loaded"));
    iterate_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(suspends(), 0);
    gdbus({"call", "--session", "-d", "org.wayfire.Compositor", "-o", "/org/wayfire/fullscreen", "-m",
           "org.wayfire.Fullscreen.SetFullscreen", "false"});
    ASSERT_TRUE(daemon->wait_line("System suspending...")) << daemon->out();
}

TEST_F(DaemonTest, CaffeineKeepsHoldingIdleBackAfterAWakeUp) {
    with_logind();
    config("diminplugged = 0\nsleepinplugged = 2\nshouldlockbeforelidsleep = false\n");
    start();
    ASSERT_TRUE(daemon->wait_line(caffeine_ready));
    EXPECT_EQ(caffeine("SetStatus", {"true"}), "(true,)\n");
    logind_wakes();
    ASSERT_TRUE(daemon->wait_line(wake_line));
    iterate_for(std::chrono::milliseconds(4000));
    EXPECT_EQ(suspends(), 0);
    EXPECT_EQ(caffeine("GetStatus"), "(true,)\n");
    EXPECT_EQ(caffeine("SetStatus", {"false"}), "(true,)\n");
    ASSERT_TRUE(daemon->wait_line("System suspending...")) << daemon->out();
}

TEST_F(DaemonTest, WithoutASessionBusTheDaemonRunsWithoutTheService) {
    with_logind();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    config("diminplugged = 0\nsleepinplugged = 1\nshouldlockbeforelidsleep = false\n");
    start();
    ASSERT_TRUE(daemon->wait_line("System suspending...")) << daemon->out() << daemon->err();
    EXPECT_NE(daemon->out().find("[CAFFEINE] Failed to initialize D-Bus service: "), std::string::npos);
}

TEST_F(DaemonTest, StartUpFailuresEndWithStatusOne) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    start();
    EXPECT_EQ(daemon->wait_exit(std::chrono::seconds(30)), 1);
    EXPECT_NE(daemon->err(), "");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", buses->system_address().c_str(), 1);
    write_text(home / ".config/Talvex/Pellum.power.conf", "lidclosed = Lock\n");
    start();
    EXPECT_EQ(daemon->wait_exit(std::chrono::seconds(30)), 1);
    EXPECT_EQ(daemon->out().find("Configuration loaded"), std::string::npos);
}

// A process of the user that is pellum-pm by name stops a second start; one
// that only carries the text in its arguments does not, nor another user's.
TEST_F(DaemonTest, OnlyAProcessNamedPellumPmCountsAsAnotherInstance) {
    const std::string pm = bin_dir() + "/pellum-pm";
    auto in_namespace = [&](const std::string& others) {
        TempDir dir;
        std::vector<std::string> argv = own_namespaces(dir.path());
        argv.insert(argv.end(), {"bash", "-c", others + " sleep 0.5; exec " + pm});
        Background b(argv, dir / "out", dir / "err", {"XDG_RUNTIME_DIR=" + dir.path()});
        // An instance started earlier is given a few seconds to turn out a
        // half-started one that ends at the lock.
        const int rc = b.wait_exit(std::chrono::seconds(15));
        return std::make_pair(rc, read_text(dir / "out"));
    };
    auto [rc, out] = in_namespace("(exec -a pellum-pm sleep 30) &");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "Another instance of pellum-pm is already running, exiting.\n");
    EXPECT_FALSE(exists(home / ".config/Talvex/Pellum.power.conf"));
    auto [rc2, out2] = in_namespace(
        "(exec -a pellum-pm-caffeine sleep 30) & (exec -a vim sleep 30 pellum-pm) & "
        "/usr/bin/python3 -c 'import time; time.sleep(30)' pellum-pm & ");
    EXPECT_EQ(rc2, -1) << out2;  // still running
    EXPECT_NE(out2.find("Configuration loaded"), std::string::npos) << out2;
    // Another user's session daemon, on the same machine.
    auto [rc3, out3] = in_namespace(
        "setpriv --reuid=4242 --regid=4242 --clear-groups bash -c 'exec -a pellum-pm sleep 30' & ");
    EXPECT_EQ(rc3, -1) << out3;
    EXPECT_NE(out3.find("Configuration loaded"), std::string::npos) << out3;
}

TEST_F(DaemonTest, WithoutADisplayThePowerButtonIsLoggedAndTheDaemonGoesOn) {
    stubs.answer("acpi_listen", "button/power PBTN 00000080 00000000\n");
    start(false, {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(daemon->wait_line("No display to show the Power Options dialog on, ignoring request"))
        << daemon->out() << daemon->err();
    EXPECT_EQ(caffeine("GetStatus"), "(false,)\n");
    EXPECT_EQ(daemon->wait_exit(std::chrono::milliseconds(500)), -1);
    EXPECT_TRUE(daemon->wait_line("Action is: Ask"));
}

// A file that is there but cannot be read is never written over: start-up
// ends with status 1 and a line naming the file and the reason. Run as
// nobody in a HOME of its own, since root reads a file of any mode.
TEST_F(DaemonTest, ASettingsFileThatCannotBeReadEndsStartUpAndStaysAsItWas) {
    const std::string dir = home / ".config/Talvex";
    const std::string path = dir + "/Pellum.power.conf";
    const std::string text = "[Power]\nlidclosed = Lock\npowerbuttonrelease = PowerOff\n";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string reason;
    };
    const uid_t nobody = 65534;
    const std::vector<Case> cases{
        {"mode 000",
         [&] {
             write_text(path, text);
             ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
             ::chmod(path.c_str(), 0);
         },
         "cannot open '" + path + "': Permission denied"},
        {"root's with mode 0600",
         [&] {
             write_text(path, text);
             ::chmod(path.c_str(), 0600);
         },
         "cannot open '" + path + "': Permission denied"},
        {"a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
             ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
         },
         "cannot read '" + path + "': not a regular file"},
        {"a folder", [&] { std::filesystem::create_directory(path); }, "cannot read '" + path + "': Is a directory"},
    };
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(home / "run");
    for (const std::string& p : {home.path(), home / ".config", dir, home / "run"})
        ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path);
        c.make();
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        start(false, {"XDG_RUNTIME_DIR=" + home / "run"},
              {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        EXPECT_EQ(daemon->wait_exit(std::chrono::seconds(30)), 1) << daemon->out() << daemon->err();
        EXPECT_EQ(daemon->err(), c.reason + "\n");
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(read_text(path), text);
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no file beside it
    }
}

// A dangling link is a first start: the defaults land at the end of the
// chain, and the link stays a link.
TEST_F(DaemonTest, ADanglingLinkGetsTheDefaultsAtItsEnd) {
    const std::string dir = home / ".config/Talvex";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(home / "dotfiles");
    std::filesystem::create_symlink("../../dotfiles/power.conf", dir + "/Pellum.power.conf");
    start();
    ASSERT_TRUE(daemon->wait_line(caffeine_ready)) << daemon->out() << daemon->err();
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/Pellum.power.conf"));
    const std::string written = read_text(home / "dotfiles/power.conf");
    EXPECT_EQ(written.rfind("[Power]\npowerbuttonrelease = Ask\n", 0), 0u) << written;
    EXPECT_NE(written.find("\nbatterycriticalaction = Sleep\ndimbrightnesspercentage = 30\n"), std::string::npos)
        << written;
}

// A battery already low at start-up, set to lock: the locker runs, and the
// caffeine service is on the bus while it does.
TEST_F(DaemonTest, ALowBatteryAtStartUpActsOnlyOnceStartUpHasEnded) {
    with_logind();
    stubs.answer("upower",
                 "Device: /org/freedesktop/UPower/devices/battery_BAT0\n  native-path: BAT0\n  battery\n"
                 "    state: discharging\n    percentage: 10%\n");
    stubs.sleep("pellum-lock", 120);
    config("batterylowaction = Lock\n");
    start();
    ASSERT_TRUE(daemon->wait_line("Locking the screen...")) << daemon->out() << daemon->err();
    ASSERT_TRUE(daemon->wait_line(caffeine_ready, 1, std::chrono::seconds(15))) << daemon->out() << daemon->err();
    EXPECT_EQ(caffeine("GetStatus"), "(false,)\n");
    EXPECT_TRUE(wait_until([&] { return stubs.calls_of("pellum-lock").size() == 1; }));  // and still runs
    EXPECT_EQ(caffeine("GetStatus"), "(false,)\n");
}

// A player that owns its name but never answers costs the loop half a
// second a check, never the bus's 25: the service keeps answering.
TEST_F(DaemonTest, AFrozenPlayerNeverFreezesTheLoop) {
    auto player = DbusMock::object("org.mpris.MediaPlayer2.frozen", "/org/mpris/MediaPlayer2",
                                   "org.mpris.MediaPlayer2.Player");
    ASSERT_EQ(::kill(player.pid(), SIGSTOP), 0);
    struct Resume {
        int pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{player.pid()};
    config("diminplugged = 0\nsleepinplugged = 0\n");
    start();
    ASSERT_TRUE(daemon->wait_line(caffeine_ready)) << daemon->out() << daemon->err();
    for (int i = 0; i < 6; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(caffeine("GetStatus"), "(false,)\n");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500)) << "call " << i;
        iterate_for(std::chrono::milliseconds(300));
    }
}

}  // namespace
}  // namespace pellum::test

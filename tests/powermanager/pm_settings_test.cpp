// pellum-pm from outside, on what it reads and what it leaves behind: idle
// limits that must not loop, a settings file at the size bound, temporary
// files of killed writes, and the screen when the daemon is told to end.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic_leftovers.hpp"
#include "pm_test_support.hpp"

namespace pellum::test {
namespace {

const std::string dimming = "Smoothly dimming screen due to inactivity";

class SettingsDaemonTest : public ::testing::Test {
protected:
    TempHome home;
    StubDir stubs;
    std::unique_ptr<PrivateBuses> buses;
    std::unique_ptr<FakeBacklight> backlight;
    std::unique_ptr<Daemon> daemon;

    void SetUp() override {
        buses = std::make_unique<PrivateBuses>();
        for (const char* c : {"systemctl", "pellum-lock", "light"}) stubs.add(c);
        ::setenv("PATH", (stubs.path() + ":" + bin_dir() + ":" + std::getenv("PATH")).c_str(), 1);
    }
    std::string settings_dir() const { return home / ".config/Talvex"; }
    std::string settings() const { return settings_dir() + "/Pellum.power.conf"; }
    void start() { daemon = std::make_unique<Daemon>(backlight ? backlight->dir() : ""); }
    int suspends() const { return static_cast<int>(stubs.calls_of("systemctl").size()); }
};

// A limit below zero, a fraction or a word: that stage is off, the other
// one goes on, and each value is said once, not once a second.
TEST_F(SettingsDaemonTest, UnreadableLimitsTurnTheirStageOffAndAreSaidOnce) {
    backlight = std::make_unique<FakeBacklight>(stubs, 800);
    write_text(settings(),
               "[Power]\ndiminplugged = 1\nsleepinplugged = -5\nshouldlockbeforelidsleep = false\n"
               "diminbattery = 1.5\nsleepinbattery = soon\ndimbrightnesspercentage = 30\n");
    start();
    ASSERT_TRUE(daemon->wait_line("Configuration loaded")) << daemon->out() << daemon->err();
    iterate_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(suspends(), 0);
    EXPECT_EQ(daemon->count(dimming), 1) << daemon->out();
    const std::string err = daemon->err();
    EXPECT_EQ(count_lines(err, "Not a limit in whole seconds (0 or more) in [Power] sleepinplugged: '-5'; "
                               "its stage stays off"),
              1)
        << err;
    EXPECT_EQ(err.find("diminbattery"), std::string::npos) << err;  // only the limits in use are read
    EXPECT_EQ(daemon->wait_exit(std::chrono::milliseconds(0)), -1);
}

// The daemon never writes what it would refuse at its next start: a file
// just under the bound that lacks the dimming key stays as it is, and
// start-up ends with the line a file too large gives.
TEST_F(SettingsDaemonTest, AMigrationPastTheBoundIsNotWritten) {
    const std::string head = "[Power]\nlidclosed = Lock\nfiller = ";
    const std::string text = head + std::string(1048565 - head.size() - 1, 'x') + "\n";
    write_text(settings(), text);
    start();
    EXPECT_EQ(daemon->wait_exit(std::chrono::seconds(30)), 1) << daemon->out();
    EXPECT_EQ(daemon->err(), "cannot read '" + settings() + "': file too large\n");
    EXPECT_EQ(read_text(settings()), text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settings_dir()), {}), 1);
}

TEST_F(SettingsDaemonTest, TemporaryFilesOfKilledWritesAreRemovedAtStart) {
    write_text(settings(), "[Power]\ndiminplugged = 0\nsleepinplugged = 0\ndimbrightnesspercentage = 30\n");
    for (const char* n : {"q1W2e3", "ZZZZZZ"})
        write_text(settings_dir() + "/" + atomic_temporary_prefix("Pellum.power.conf") + n, "[Power]\n");
    start();
    ASSERT_TRUE(daemon->wait_line("Configuration loaded")) << daemon->out() << daemon->err();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settings_dir()), {}), 1);
}

// SIGTERM, SIGINT or SIGHUP while the screen is dimmed, or on its way down:
// one write brings back the level it was dimmed from, then the daemon ends
// as the signal's default action ends it.
TEST_F(SettingsDaemonTest, AnEndSignalBringsTheScreenBackToItsLevelBeforeDimming) {
    struct Case {
        int sig;
        bool in_the_ramp;
    };
    for (const Case& c : std::initializer_list<Case>{
             {SIGTERM, true}, {SIGTERM, false}, {SIGINT, true}, {SIGINT, false}, {SIGHUP, true}, {SIGHUP, false}}) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.in_the_ramp ? ", in the ramp" : ", dimmed"));
        daemon.reset();
        backlight = std::make_unique<FakeBacklight>(stubs, 800);
        // Each step of the ramp a little slower, so a signal lands inside it.
        std::filesystem::rename(stubs.path() + "/light", stubs.path() + "/light-logged");
        write_text(stubs.path() + "/light",
                   "#!/bin/sh\n[ \"$1\" = -S ] && /usr/bin/sleep 0.05\nexec '" + stubs.path() + "/light-logged' \"$@\"\n");
        ::chmod((stubs.path() + "/light").c_str(), 0755);
        write_text(settings(), "[Power]\ndiminplugged = 1\nsleepinplugged = 0\ndimbrightnesspercentage = 30\n");
        start();
        const size_t ramp = 21;
        ASSERT_TRUE(wait_until([&] { return backlight->levels().size() >= (c.in_the_ramp ? 3 : ramp); }))
            << daemon->out() << daemon->err();
        if (!c.in_the_ramp) {
            ASSERT_TRUE(wait_until([&] { return backlight->brightness() == "240"; }));
        }
        const int pid = daemon->program_pid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, c.sig), 0);
        EXPECT_EQ(daemon->wait_exit(std::chrono::seconds(15)), 128 + c.sig) << daemon->out() << daemon->err();
        EXPECT_EQ(backlight->brightness(), "800");
        const auto levels = backlight->levels();
        ASSERT_FALSE(levels.empty());
        EXPECT_EQ(levels.back(), "800");
        if (c.in_the_ramp) {
            EXPECT_LT(levels.size(), ramp + 1);
        } else {
            EXPECT_EQ(levels.size(), ramp + 1);
        }
        EXPECT_EQ(backlight->light_calls().back(), "-S 80.0");
        EXPECT_EQ(daemon->count("Smoothly restoring screen brightness"), 0);  // one write, not a ramp
        std::filesystem::remove(stubs.path() + "/light.log");
        std::filesystem::remove(stubs.path() + "/levels.log");
    }
}

// The one write at the end is bounded in time: a `light` that hangs there
// is killed, and the daemon still ends.
TEST_F(SettingsDaemonTest, AHangingLightDoesNotHoldTheEndBack) {
    const std::string hang = home / "hang";
    stubs.script("light", "[ \"$1\" = -G ] && { echo 80.0; exit 0; }\n[ -e '" + hang +
                              "' ] && /usr/bin/sleep 60\nexit 0\n");
    write_text(settings(), "[Power]\ndiminplugged = 1\nsleepinplugged = 0\ndimbrightnesspercentage = 30\n");
    start();
    // The whole ramp: a read, then 21 writes, each read back and (but the
    // first) checked before.
    ASSERT_TRUE(wait_until([&] { return stubs.calls_of("light").size() == 63; })) << daemon->out() << daemon->err();
    iterate_for(std::chrono::milliseconds(300));  // the ramp's last step has marked the screen dimmed
    write_text(hang, "");
    const int pid = daemon->program_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(daemon->wait_exit(std::chrono::seconds(12)), 128 + SIGTERM) << daemon->out() << daemon->err();
    const auto calls = stubs.calls_of("light");
    ASSERT_EQ(calls.size(), 65u);  // the check, then the one write at the end
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"light", "-S", "80.0"}));
}

}  // namespace
}  // namespace pellum::test

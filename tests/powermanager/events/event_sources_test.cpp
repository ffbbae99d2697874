// The event half as start-up starts it: the listener thread hands a power
// button to the main loop, whose dialog program's choice runs once the
// dialog has gone, and the first battery check runs at once.
#include <gtest/gtest.h>

#include <algorithm>

#include "PowerManager/events/power_events.hpp"
#include "events_env.hpp"
#include "harness/thread_faults.hpp"

namespace pellum::pm {
namespace {

TEST(EventSources, AButtonOnTheListenerThreadReachesTheDialogAndItsChoiceRuns) {
    test::use_fake_audio_sink();
    test::StandIns stand_ins;
    stand_ins.answer("upower", "Device: /org/freedesktop/UPower/devices/DisplayDevice\n  percentage: 0%\n");
    stand_ins.answer("acpi_listen", "button/power PBTN 00000080 00000000\n");
    // The dialog program as the user answers it: its line, then the choice.
    stand_ins.answer("pellum-pm-options", "Selected action: lock\naction lock\n");
    test::FakeDaemon daemon;
    test::LogCapture log;
    log.start();
    PowerEvents events(daemon.ctx, PELLUM_PM_SOUND_FILE, LoopClock::real_time(),
                       {stand_ins.path() + "/pellum-pm-options"});
    start_event_sources(events);
    EXPECT_EQ(stand_ins.calls_of("upower").size(), 1u);  // before the main loop has run
    const bool shown = pellum::test::iterate_until([&] { return daemon.dialog_open.load(); });
    const bool locked = pellum::test::iterate_until([&] { return !stand_ins.calls_of("pellum-lock").empty(); });
    std::vector<std::string> lines = log.lines();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(locked);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "percentage None"), 1);  // the first check, at once
    EXPECT_TRUE(test::in_order(lines, {"ACPI event: button/power PBTN 00000080 00000000", "Button released: Pbtn",
                                       "Action is: Ask", "System will go for the user response...",
                                       "Selected action: lock", "Locking the screen..."}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "action lock"), 0);  // the choice is no log line
    EXPECT_EQ(stand_ins.calls_of("upower"), (std::vector<std::vector<std::string>>{{"upower", "-d"}}));
    EXPECT_EQ(stand_ins.calls_of("pellum-lock").size(), 1u);
    EXPECT_FALSE(daemon.dialog_open.load());
}

// Under a thread limit the listener cannot start with the daemon: it is
// tried again a second later, and the buttons then work.
TEST(EventSources, AListenerThatCannotStartIsStartedAgain) {
    pellum::test::init_gtk();
    test::use_fake_audio_sink();
    test::StandIns stand_ins;
    stand_ins.answer("acpi_listen", "button/power PBTN 00000080 00000000\n");
    test::FakeDaemon daemon;
    daemon.set("PowerButtonRelease", "Lock");
    test::LogCapture log;
    log.start();
    PowerEvents events(daemon.ctx, PELLUM_PM_SOUND_FILE);
    pellum::test::fail_std_thread_starts(1);
    events.start_acpi_listener();
    EXPECT_EQ(pellum::test::pending_std_thread_failures(), 0);
    EXPECT_TRUE(stand_ins.calls_of("acpi_listen").empty());
    EXPECT_TRUE(pellum::test::iterate_until([&] { return stand_ins.calls_of("pellum-lock").size() == 1; }));
    EXPECT_EQ(stand_ins.calls_of("acpi_listen").size(), 1u);
    log.lines();
}

}  // namespace
}  // namespace pellum::pm

// The "Sleep" action: one suspend at a time, and a failed one never leaves
// the daemon stuck. systemctl and pellum-lock are stand-ins.
#include <gtest/gtest.h>

#include <thread>

#include "events_hook.hpp"
#include "pm_test_support.hpp"
#include "pm_config.hpp"
#include "pm_state.hpp"

namespace pellum::pm {
namespace {

// State and configuration are shared by the whole process, so each test starts by clearing both.
// Locking before sleep is switched off here, which leaves systemctl as the one command a suspend
// runs unless a test turns the setting on.
class SuspendTest : public ::testing::Test {
protected:
    test::StubDir stubs{{"systemctl", "pellum-lock"}};
    void SetUp() override {
        state().reset();
        config().clear();
        config().set(power_section, "ShouldLockBeforeLidSleep", "off");
    }
};

TEST_F(SuspendTest, OfTwoSuspendsThatMeetOnlyOneRuns) {
    // One second of systemctl keeps the first suspend under way while the second call arrives.
    stubs.sleep("systemctl", 1.0);
    ::testing::internal::CaptureStdout();
    std::thread acpi([] { do_action("Sleep"); });
    // Without this wait the second call could come before the thread has claimed the suspend, and
    // the two roles would be left to chance.
    ASSERT_TRUE(test::wait_until([] { return state().sleeping.load(); }, std::chrono::seconds(10)));
    do_action("Sleep");  // the idle check's, while the other runs
    acpi.join();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "System suspending...\nSleep already triggered, skipping duplicate call.\n");
    EXPECT_EQ(stubs.calls_of("systemctl").size(), 1u);
    EXPECT_FALSE(state().sleeping);
    // A suspend that succeeds clears only the sleeping flag and leaves idle handling paused; the
    // failures below release both.
    EXPECT_TRUE(state().idle_paused);  // until the wake-up
}

TEST_F(SuspendTest, AFailedOrRefusedSuspendClearsTheFlagsAndSaysWhy) {
    struct Case {
        std::function<void(test::StubDir&)> setup;
        std::string line;
        bool caffeine;
    };
    for (const Case& c : std::vector<Case>{
             {[](test::StubDir& s) { s.answer("systemctl", "", 1); },
              "Command failed: systemctl suspend (exit status 1)", false},
             {[](test::StubDir& s) { s.answer("systemctl", "", 1); },
              "Command failed: systemctl suspend (exit status 1)", true},
             {[](test::StubDir& s) { s.kill_with("systemctl", "KILL"); },
              "Action Sleep failed: Command 'systemctl' died with signal 9", false}}) {
        c.setup(stubs);
        // The caffeine case ends with idle_paused set, which would leak into the next case. The
        // reset must come before caffeine_active is assigned, or it would wipe it.
        state().reset();
        state().caffeine_active = c.caffeine;
        ::testing::internal::CaptureStdout();
        do_action("Sleep");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "System suspending...\n" + c.line + "\n");
        EXPECT_FALSE(state().sleeping);
        EXPECT_EQ(state().idle_paused, c.caffeine);  // caffeine mode keeps its hold
    }
    // The stub still dies by signal 9 from the last case, so getting the boolean error instead
    // shows that the setting is read before systemctl runs.
    config().set(power_section, "ShouldLockBeforeLidSleep", "perhaps");
    ::testing::internal::CaptureStdout();
    do_action("Sleep");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("System suspending...\nAction Sleep failed: Not a boolean", 0), 0u) << out;
    EXPECT_FALSE(state().sleeping);
}

TEST_F(SuspendTest, TheLockerRunsFirstWhenAsked) {
    // Upper case counts as true as well.
    config().set(power_section, "ShouldLockBeforeLidSleep", "TRUE");
    ::testing::internal::CaptureStdout();
    do_action("Sleep");
    ::testing::internal::GetCapturedStdout();
    const auto calls = stubs.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"pellum-lock"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"systemctl", "suspend"}));
    EXPECT_FALSE(state().sleeping);
}

}  // namespace
}  // namespace pellum::pm

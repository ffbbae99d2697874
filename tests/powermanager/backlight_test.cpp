// Dimming and restoring through the real `light` on a fake backlight: the
// process runs in its own mount namespace, with the fixture folder laid over
// /sys/class for each test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "backlight.hpp"
#include "idle.hpp"
#include "pm_config.hpp"
#include "pm_state.hpp"
#include "pm_test_support.hpp"

namespace pellum::pm {
namespace {

bool private_mounts = false;

std::vector<std::string> set_calls(const std::vector<std::string>& values) {
    std::vector<std::string> out{"-G"};
    for (const auto& v : values) out.push_back("-S " + v);
    return out;
}

const std::vector<std::string> dim_80_to_24 = {
    "77.2", "74.4", "71.6", "68.8", "66.0", "63.2", "60.400000000000006", "57.6", "54.8", "52.0", "49.2",
    "46.400000000000006", "43.6", "40.800000000000004", "38.0", "35.2", "32.400000000000006", "29.6",
    "26.800000000000004", "24.0", "24.0"};
const std::vector<std::string> restore_24_to_80 = {"29.6",  "35.2", "40.8", "46.4", "52.0", "57.599999999999994",
                                                   "63.199999999999996", "68.8", "74.4", "80.0", "80.0"};

class BacklightTest : public ::testing::Test {
protected:
    test::TempHome home;
    test::StubDir stubs;
    std::unique_ptr<test::FakeBacklight> backlight;

    void SetUp() override {
        if (!private_mounts) GTEST_SKIP() << "needs a private mount namespace (root)";
        state().reset();
        config().clear();
    }
    void TearDown() override {
        if (backlight) ::umount2("/sys/class", MNT_DETACH);
    }
    void fake_backlight(int raw) {
        backlight = std::make_unique<test::FakeBacklight>(stubs, raw);
        ASSERT_EQ(::mount(backlight->dir().c_str(), "/sys/class", nullptr, MS_BIND, nullptr), 0);
    }
    std::vector<std::string> raw_levels() const { return backlight->levels(); }
};

TEST_F(BacklightTest, DimmingFrom80ToThirtyPercentWritesEachStepAndRemembers80) {
    fake_backlight(800);
    ::testing::internal::CaptureStdout();
    smooth_dim_screen();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Smoothly dimming screen due to inactivity\n");
    EXPECT_EQ(backlight->light_calls(), set_calls(dim_80_to_24));
    const auto levels = raw_levels();
    ASSERT_EQ(levels.size(), 21u);
    EXPECT_EQ(levels.front(), "772");
    EXPECT_EQ(levels[6], "604");
    EXPECT_EQ(levels.back(), "240");
    EXPECT_TRUE(state().is_screen_dimmed);
    EXPECT_EQ(state().original_brightness(), 80.0);
}

TEST_F(BacklightTest, RestoringFrom24To80WritesEachStepAndForgetsTheLevel) {
    fake_backlight(240);
    state().is_screen_dimmed = true;
    state().set_original_brightness(80.0);
    ::testing::internal::CaptureStdout();
    smooth_undim_screen();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Smoothly restoring screen brightness\n");
    EXPECT_EQ(backlight->light_calls(), set_calls(restore_24_to_80));
    EXPECT_EQ(backlight->brightness(), "800");
    EXPECT_FALSE(state().is_screen_dimmed);
    EXPECT_FALSE(state().original_brightness());
}

TEST_F(BacklightTest, TargetLevels) {
    struct Case {
        int raw;
        std::optional<std::string> percentage;
        std::string last_write;
    };
    for (const Case& c : std::initializer_list<Case>{{0, {}, "1.0"},
                                                     {800, "100", "80.0"},
                                                     {800, "0", "1.0"},
                                                     {800, "-20", "1.0"},
                                                     {500, "50", "25.0"},
                                                     {800, {}, "24.0"}}) {
        fake_backlight(c.raw);
        state().reset();
        config().clear();
        if (c.percentage) config().set(power_section, "DimBrightnessPercentage", *c.percentage);
        ::testing::internal::CaptureStdout();
        smooth_dim_screen();
        ::testing::internal::GetCapturedStdout();
        const auto calls = backlight->light_calls();
        EXPECT_EQ(calls.back(), "-S " + c.last_write) << c.raw << " " << c.percentage.value_or("none");
        EXPECT_TRUE(state().is_screen_dimmed);
        ::umount2("/sys/class", MNT_DETACH);
        backlight.reset();
        test::write_text(stubs.path() + "/light.log", "");
    }
}

TEST_F(BacklightTest, ActivityDuringDimmingRestoresTheLevelFromBeforeTheRamp) {
    fake_backlight(800);
    ::testing::internal::CaptureStdout();
    state().last_activity_time = monotonic_seconds() - 100;
    start_dim_ramp();
    start_dim_ramp();  // a second request while the first runs starts nothing
    ASSERT_TRUE(test::wait_until([&] { return backlight->light_calls().size() >= 4; }));
    reset_idle_timer();
    ASSERT_TRUE(test::wait_until([&] { return !dim_ramp_running() && !state().is_screen_dimmed; }));
    ASSERT_TRUE(test::wait_until([&] { return backlight->brightness() == "800"; }));
    ::testing::internal::GetCapturedStdout();
    const auto calls = backlight->light_calls();
    // One dimming ramp (a read and 21 writes), then one restore (a read and 11 writes).
    EXPECT_EQ(calls.size(), 34u);
    EXPECT_EQ(calls[22], "-G");
    EXPECT_EQ(calls.back(), "-S 80.0");
    EXPECT_FALSE(state().original_brightness());
}

// A dimming ramp asked for while a restore runs waits for it; activity in
// the meantime calls it off, so the screen is not dimmed under the user.
TEST_F(BacklightTest, ActivityCallsOffADimmingRampStillWaitingForItsTurn) {
    // A slow restore: eleven calls, over a second.
    stubs.script("light", "/usr/bin/sleep 0.1\n[ \"$1\" = -G ] && echo 24.0\nexit 0\n");
    state().is_screen_dimmed = true;
    state().set_original_brightness(80.0);
    ::testing::internal::CaptureStdout();
    start_undim_ramp();
    ASSERT_TRUE(test::wait_until([&] { return stubs.calls_of("light").size() >= 2; }));  // under way
    start_dim_ramp();
    reset_idle_timer();  // the user comes back before the ramp's turn
    ASSERT_TRUE(test::wait_until([&] { return !dim_ramp_running(); }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Smoothly restoring screen brightness\n");
    EXPECT_EQ(stubs.calls_of("light").size(), 12u);  // the restore's read and eleven writes, nothing more
    EXPECT_FALSE(state().is_screen_dimmed);
}

TEST_F(BacklightTest, ALevelChangedWhileDimmedIsRestoredToTheLevelBeforeDimming) {
    fake_backlight(800);
    ::testing::internal::CaptureStdout();
    smooth_dim_screen();
    set_brightness(50.0);   // another program
    smooth_dim_screen();    // already dimmed: nothing
    smooth_undim_screen();
    ::testing::internal::GetCapturedStdout();
    const auto calls = backlight->light_calls();
    EXPECT_EQ(calls[22], "-S 50.0");
    EXPECT_EQ(calls[23], "-G");
    EXPECT_EQ(calls[24], "-S 53.0");
    EXPECT_EQ(calls.back(), "-S 80.0");
    EXPECT_EQ(backlight->brightness(), "800");
}

TEST_F(BacklightTest, RestoringWhenNotDimmedOrWithoutALevelDoesNothing) {
    fake_backlight(300);
    ::testing::internal::CaptureStdout();
    smooth_undim_screen();
    state().is_screen_dimmed = true;
    smooth_undim_screen();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(backlight->light_calls().empty());
}

TEST_F(BacklightTest, UnreadableLevels) {
    struct Case {
        std::string out;
        int rc;
        std::string log;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"80.00\n", 1, "Smoothly dimming screen due to inactivity\n"},
             {"bright\n", 0,
              "Smoothly dimming screen due to inactivity\n"
              "Error getting brightness: could not convert string to float: 'bright'\n"}}) {
        stubs.answer("light", c.out, c.rc);
        ::testing::internal::CaptureStdout();
        smooth_dim_screen();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.log);
        EXPECT_EQ(stubs.calls_of("light").size(), 1u);
        EXPECT_FALSE(state().is_screen_dimmed);
        EXPECT_FALSE(state().original_brightness());
        test::write_text(stubs.path() + "/calls.log", "");
    }
}

TEST_F(BacklightTest, WritingLevels) {
    stubs.answer("light", "", 0);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(set_brightness(std::nullopt));
    EXPECT_TRUE(set_brightness());
    stubs.answer("light", "", 3);
    EXPECT_FALSE(set_brightness(12.5));
    stubs.remove("light");
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", stubs.path().c_str(), 1);  // no light anywhere
    EXPECT_FALSE(set_brightness(12.5));
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "argument None passed. not changing.\n"
              "Error setting brightness: Command '['light', '-S', '12.5']' returned non-zero exit status 3.\n"
              "Error setting brightness: [Errno 2] No such file or directory: 'light'\n");
    const auto calls = stubs.calls_of("light");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"light", "-S", "100.0"}));
}

TEST(BacklightLevels, ShortestTextWithAFraction) {
    EXPECT_EQ(format_level(24), "24.0");
    EXPECT_EQ(format_level(29.6), "29.6");
    EXPECT_EQ(format_level(80.0 - 2.8 * 7), "60.400000000000006");
    EXPECT_EQ(format_level(1), "1.0");
    EXPECT_EQ(format_level(-0.5), "-0.5");
}

}  // namespace
}  // namespace pellum::pm

int main(int argc, char** argv) {
    // Before any thread starts: a mount namespace of this process's own.
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        pellum::pm::private_mounts = true;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

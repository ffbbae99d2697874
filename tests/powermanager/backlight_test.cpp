// Dimming and restoring through the real `light` on a fake backlight: the
// process runs in its own mount namespace, with the fixture folder laid over
// /sys/class for each test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "backlight.hpp"
#include "harness/thread_faults.hpp"
#include "idle.hpp"
#include "pm_config.hpp"
#include "pm_state.hpp"
#include "pm_test_support.hpp"

namespace pellum::pm {
namespace {

bool private_mounts = false;

// A ramp's runs of `light`: the level read first; then each write, read
// back, and from the second on the check that the level is still where the
// last write left it.
std::vector<std::string> set_calls(const std::vector<std::string>& values) {
    std::vector<std::string> out{"-G"};
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.push_back("-G");
        out.push_back("-S " + values[i]);
        out.push_back("-G");
    }
    return out;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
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
        auto calls = backlight->light_calls();
        std::erase(calls, "-G");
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
    // One whole dimming ramp, then one whole restore.
    EXPECT_EQ(backlight->light_calls(), joined(set_calls(dim_80_to_24), set_calls(restore_24_to_80)));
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
    EXPECT_EQ(stubs.calls_of("light").size(), set_calls(restore_24_to_80).size());  // the restore, nothing more
    EXPECT_FALSE(state().is_screen_dimmed);
}

// Another program's level (the panel's slider, a brightness key) is never
// undone: written while the screen is dimmed, a restore keeps it.
TEST_F(BacklightTest, ALevelSetWhileDimmedIsKeptByTheRestore) {
    fake_backlight(800);
    ::testing::internal::CaptureStdout();
    smooth_dim_screen();
    set_brightness(50.0);   // another program
    smooth_dim_screen();    // already dimmed: nothing
    smooth_undim_screen();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Smoothly dimming screen due to inactivity\nSmoothly restoring screen brightness\n"
              "Brightness set to 50.0 meanwhile; keeping it\n");
    EXPECT_EQ(backlight->light_calls(), joined(set_calls(dim_80_to_24), {"-S 50.0", "-G"}));
    EXPECT_EQ(backlight->brightness(), "500");
    EXPECT_FALSE(state().is_screen_dimmed);
    EXPECT_FALSE(state().original_brightness());
}

// A level set by someone else while a ramp runs stops the ramp right there:
// while dimming, that level is the one to restore to (and the screen counts
// as dimmed, so idle does not dim it again); while restoring, it stays.
TEST_F(BacklightTest, ALevelSetDuringARampStopsItAndStays) {
    struct Case {
        const char* what;
        bool restoring;
        int before_call;  // the run of `light` that checks the level first
        std::vector<std::string> calls;
    };
    const std::vector<std::string> dim_steps(dim_80_to_24.begin(), dim_80_to_24.begin() + 4);
    const std::vector<std::string> restore_steps(restore_24_to_80.begin(), restore_24_to_80.begin() + 2);
    const std::vector<Case> cases{
        {"dimming", false, 13, joined(set_calls(dim_steps), {"-G"})},
        {"restoring", true, 7, joined(set_calls(restore_steps), {"-G"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state().reset();
        fake_backlight(c.restoring ? 240 : 800);
        if (c.restoring) {
            state().is_screen_dimmed = true;
            state().set_original_brightness(80.0);
        }
        backlight->someone_sets(c.before_call, "95.7");
        ::testing::internal::CaptureStdout();
        c.restoring ? smooth_undim_screen() : smooth_dim_screen();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Brightness set to 95.7 meanwhile; keeping it\n"), std::string::npos) << out;
        EXPECT_EQ(backlight->light_calls(), c.calls);
        EXPECT_EQ(backlight->brightness(), "957");
        EXPECT_EQ(state().is_screen_dimmed, !c.restoring);
        if (!c.restoring) {
            EXPECT_EQ(state().original_brightness(), 95.7);
            // The user's activity then restores: nothing to write.
            ::testing::internal::CaptureStdout();
            smooth_undim_screen();
            ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(backlight->light_calls().back(), "-G");
            EXPECT_FALSE(state().is_screen_dimmed);
            EXPECT_EQ(backlight->brightness(), "957");
        }
        EXPECT_EQ(backlight->brightness(), "957");
        ::umount2("/sys/class", MNT_DETACH);
        backlight.reset();
        test::write_text(stubs.path() + "/light.log", "");
        std::filesystem::remove(stubs.path() + "/someone");
    }
}

// A ramp whose thread cannot start (a thread limit) is asked again by the
// next idle check or activity, and then runs.
TEST_F(BacklightTest, ARampWhoseThreadCannotStartRunsAtTheNextAsk) {
    fake_backlight(800);
    ::testing::internal::CaptureStdout();
    test::fail_std_thread_starts(1);
    start_dim_ramp();
    EXPECT_EQ(test::pending_std_thread_failures(), 0);
    EXPECT_FALSE(dim_ramp_running());
    start_dim_ramp();
    EXPECT_TRUE(test::wait_until([&] { return !dim_ramp_running() && state().is_screen_dimmed; }));
    test::fail_std_thread_starts(1);
    start_undim_ramp();
    start_undim_ramp();
    EXPECT_TRUE(test::wait_until([&] { return !state().is_screen_dimmed; }));
    ::testing::internal::GetCapturedStdout();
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

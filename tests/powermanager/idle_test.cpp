// The idle check's choices: which limits apply and how the idle time is told.
#include <gtest/gtest.h>

#include "harness/harness.hpp"
#include "idle.hpp"
#include "pm_config.hpp"

namespace pellum::pm {
namespace {

// Compares what choose_idle_limits returns for different battery states and settings, and how
// inactivity_line words the idle time. The limits depend on the BatteryInfo passed in and on the
// process-wide config(), so the limit tests clear config() before setting the keys they need.
// Otherwise a key left by an earlier case would hide a default.
TEST(IdleLimits, BatteryOrMains) {
    struct Case {
        const char* what;
        BatteryInfo battery;
        long long dim, sleep;
    };
    auto battery = [](std::optional<double> pct, bool charging, bool present) {
        BatteryInfo b;
        b.percentage = pct;
        b.is_charging = charging;
        b.battery_present = present;
        return b;
    };
    config().clear();
    config().set(power_section, "DimInBattery", "11");
    config().set(power_section, "SleepInBattery", "22");
    config().set(power_section, "DimInPlugged", "33");
    // The battery limits need a known level, a battery present and no charging; a level of 0 still
    // counts as known. SleepInPlugged is left unset above, so the plugged rows pair the set 33
    // with the default 1800.
    for (const Case& c : std::initializer_list<Case>{
             {"discharging", battery(50, false, true), 11, 22},
             {"empty and discharging", battery(0, false, true), 11, 22},
             {"charging", battery(50, true, true), 33, 1800},
             {"no level", battery(std::nullopt, false, true), 33, 1800},
             {"not present", battery(50, false, false), 33, 1800},
             {"nothing known", BatteryInfo{}, 33, 1800}}) {
        const IdleLimits l = choose_idle_limits(c.battery);
        EXPECT_EQ(l.dim_threshold, c.dim) << c.what;
        EXPECT_EQ(l.sleep_threshold, c.sleep) << c.what;
    }
    config().clear();
    // With no keys set, a discharging battery gets the defaults 60 and 600.
    const IdleLimits fallback = choose_idle_limits(battery(50, false, true));
    EXPECT_EQ(fallback.dim_threshold, 60);
    EXPECT_EQ(fallback.sleep_threshold, 600);
}

// An unreadable limit turns only its own stage off; the other one stays.
TEST(IdleLimits, AnUnreadableLimitTurnsItsStageOff) {
    struct Case {
        const char* key;
        const char* value;
        long long dim, sleep;
    };
    ::testing::internal::CaptureStderr();
    // One key is set per row, so the other stage shows its plugged default: 300 to dim, 1800 to
    // sleep.
    for (const Case& c : std::initializer_list<Case>{{"SleepInPlugged", "-5", 300, 0},
                                                     {"SleepInPlugged", "half an hour", 300, 0},
                                                     {"DimInPlugged", "-1", 0, 1800},
                                                     {"DimInPlugged", "2.5", 0, 1800}}) {
        config().clear();
        config().set(power_section, c.key, c.value);
        const IdleLimits l = choose_idle_limits({});
        EXPECT_EQ(l.dim_threshold, c.dim) << c.key << " " << c.value;
        EXPECT_EQ(l.sleep_threshold, c.sleep) << c.key << " " << c.value;
    }
    ::testing::internal::GetCapturedStderr();
}

TEST(IdleLimits, TheIdleTimeIsRoundedHalfToEven) {
    EXPECT_EQ(inactivity_line(1800.4), "Sleep due to inactivity (1800s)");
    // 2.5 lies midway between 2 and 3 and goes to the even 2; rounding halves up would give 3.
    EXPECT_EQ(inactivity_line(2.5), "Sleep due to inactivity (2s)");
    EXPECT_EQ(inactivity_line(3.5), "Sleep due to inactivity (4s)");
    EXPECT_EQ(inactivity_line(600.0), "Sleep due to inactivity (600s)");
}

}  // namespace
}  // namespace pellum::pm

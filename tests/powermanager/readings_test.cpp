// The readings the idle and battery checks decide on: one the machine slept
// through reaches nobody (a new one is taken), and a query whose worker
// cannot start answers "no reading" and leaves the next ask to start one.
#include <gtest/gtest.h>

#include <optional>

#include "background_query.hpp"
#include "events/battery_info.hpp"
#include "harness/harness.hpp"
#include "harness/thread_faults.hpp"
#include "idle.hpp"

namespace pellum::pm {
namespace {

using namespace std::chrono_literals;

// `upower -d` whose Nth run reports N0 % after `seconds`.
void counting_upower(test::StubDir& stubs, double seconds) {
    stubs.script("upower", "n=$(cat \"$PELLUM_STUB_DIR/n\" 2>/dev/null || echo 0); n=$((n + 1)); "
                           "echo $n > \"$PELLUM_STUB_DIR/n\"; sleep " + std::to_string(seconds) + "; "
                           "printf 'Device: /org/freedesktop/UPower/devices/battery_BAT0\\n"
                           "  state: discharging\\n  percentage: %d0%%\\n' $n\n");
}

TEST(Readings, ABatteryReadingTakenBeforeASuspendDecidesNothingAfterIt) {
    test::StubDir stubs;
    counting_upower(stubs, 1);
    std::optional<double> got;
    read_battery([&](const BatteryInfo& info) { got = info.percentage.value_or(-1); });
    std::this_thread::sleep_for(300ms);
    on_prepare_for_sleep(true);  // logind: the machine goes to sleep now
    ASSERT_TRUE(test::iterate_until([&] { return got.has_value(); }, 20s));
    EXPECT_EQ(*got, 20);  // the reading taken after, not the one under way
    EXPECT_EQ(stubs.calls_of("upower").size(), 2u);
    // With no sleep between, the reading under way serves.
    got.reset();
    read_battery([&](const BatteryInfo& info) { got = info.percentage.value_or(-1); });
    ASSERT_TRUE(test::iterate_until([&] { return got.has_value(); }, 20s));
    EXPECT_EQ(*got, 30);
}

TEST(Readings, AWorkerThatCannotStartAnswersNoReadingAndTheNextAskStartsOne) {
    int runs = 0;
    BackgroundQuery<int> query("test query", [&] { return ++runs; });
    test::fail_std_thread_starts(1);
    std::optional<int> got;
    query.ask([&](const int& n) { got = n; });
    ASSERT_TRUE(test::iterate_until([&] { return got.has_value(); }, 20s));
    EXPECT_EQ(*got, 0);  // no reading
    EXPECT_EQ(runs, 0);
    got.reset();
    query.ask([&](const int& n) { got = n; });
    ASSERT_TRUE(test::iterate_until([&] { return got.has_value(); }, 20s));
    EXPECT_EQ(*got, 1);
}

}  // namespace
}  // namespace pellum::pm

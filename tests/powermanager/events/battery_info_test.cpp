// Reading the battery from `upower -d`: the parser on dumps of the shapes
// upower prints, and the real upower against python3-dbusmock's upowerd.
#include <gtest/gtest.h>

#include "PowerManager/events/battery_info.hpp"
#include "core/environment.hpp"
#include "events_env.hpp"
#include "harness/dbus_mock.hpp"

namespace pellum::pm {
namespace {

using test::LogCapture;

const char* battery_dump = R"(Device: /org/freedesktop/UPower/devices/line_power_AC
  native-path:          AC
  power supply:         yes
  line-power
    online:              no

Device: /org/freedesktop/UPower/devices/battery_BAT0
  native-path:          BAT0
  vendor:               ACME
  power supply:         yes
  battery
    present:             yes
    state:               discharging
    energy:              40 Wh
    energy-rate:         10 W
    percentage:          80%
  History (charge):
    1798300000	80.000	discharging

Device: /org/freedesktop/UPower/devices/DisplayDevice
  power supply:         yes
  percentage:          12%
  state:               charging
)";

TEST(BatteryInfoParse, BatteryBlockFieldsChargeAndTimeLeft) {
    // Fields keep the text as printed, units included, while percentage and is_charging are read
    // out of it. The time left is worked out from energy and rate: 40 Wh / 10 W = 4 h.
    BatteryInfo info = parse_upower_dump(battery_dump);
    ASSERT_TRUE(info.battery_present);
    ASSERT_TRUE(info.percentage);
    EXPECT_DOUBLE_EQ(*info.percentage, 80.0);
    EXPECT_FALSE(info.is_charging);  // the display device's "charging" is never read
    EXPECT_EQ(info.fields["vendor"], "ACME");
    EXPECT_EQ(info.fields["percentage"], "80%");
    EXPECT_EQ(info.fields["energy"], "40 Wh");
    EXPECT_EQ(info.fields["time_remaining"], "4h 0m");
    EXPECT_EQ(info.fields.count("online"), 0u);  // the mains block is not the battery's
    // A sub-heading with a colon counts as a key of its own, with no value.
    EXPECT_EQ(info.fields["History (charge)"], "");
    // Nine lines of the battery block have a colon, the History heading among them, and
    // time_remaining is added as the tenth. The bare word "battery" and the history row have no
    // colon and give no field.
    EXPECT_EQ(info.fields.size(), 10u);
}

// One battery block and what must be read from it. An empty percentage means no usable number; an
// empty time_left means the time_remaining field must be missing, not blank.
struct DumpCase {
    const char* name;
    std::string block;  // lines of one battery block
    std::optional<double> percentage;
    bool charging;
    std::optional<std::string> time_left;
};

class BatteryBlock : public ::testing::TestWithParam<DumpCase> {};

TEST_P(BatteryBlock, Reads) {
    const DumpCase& c = GetParam();
    // The Device line is added here, so the cases hold only the lines below it. The battery counts
    // as present in every case, even where its percentage cannot be read.
    BatteryInfo info = parse_upower_dump("Device: /org/freedesktop/UPower/devices/battery_BAT1\n" + c.block);
    EXPECT_TRUE(info.battery_present);
    EXPECT_EQ(info.percentage, c.percentage);
    EXPECT_EQ(info.is_charging, c.charging);
    // Looked up with find, since operator[] would add the missing key and hide the difference
    // between no time and an empty one.
    auto it = info.fields.find("time_remaining");
    EXPECT_EQ(it == info.fields.end() ? std::nullopt : std::optional<std::string>(it->second), c.time_left);
}

// Time left is energy / rate: 11 Wh / 4 W = 2.75 h gives "2h 45m". It is left out while charging
// and when the rate is missing, zero or unreadable, so nothing is divided by zero; missing energy
// counts as 0 and gives "0h 0m". A percentage must be a number up to its % sign with nothing after
// it, so "80,5%" is not read as 80. Repeated keys take the later value, but an unreadable
// percentage does not wipe an earlier good one.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryBlock,
    ::testing::Values(
        DumpCase{"Fraction", "percentage: 15.9%\nstate: discharging\nenergy: 11 Wh\nenergy-rate: 4 W\n", 15.9, false,
                 "2h 45m"},
        DumpCase{"HalfHour", "percentage: 5%\nenergy: 2.5 Wh\nenergy-rate: 5 W\n", 5.0, false, "0h 30m"},
        DumpCase{"Charging", "percentage: 50%\nstate: charging\nenergy: 40 Wh\nenergy-rate: 10 W\n", 50.0, true,
                 std::nullopt},
        DumpCase{"FullyCharged", "percentage: 100%\nstate: fully-charged\n", 100.0, true, std::nullopt},
        DumpCase{"NoRate", "percentage: 60%\nstate: discharging\nenergy: 40 Wh\n", 60.0, false, std::nullopt},
        DumpCase{"ZeroRate", "percentage: 60%\nenergy: 40 Wh\nenergy-rate: 0 W\n", 60.0, false, std::nullopt},
        DumpCase{"UnreadableRate", "percentage: 60%\nenergy: 40 Wh\nenergy-rate: fast\n", 60.0, false, std::nullopt},
        DumpCase{"NoEnergyCountsAsEmpty", "percentage: 60%\nenergy-rate: 10 W\n", 60.0, false, "0h 0m"},
        DumpCase{"DecimalComma", "percentage: 80,5%\nstate: discharging\n", std::nullopt, false, std::nullopt},
        DumpCase{"LevelNote", "percentage: 30% (should be ignored)\n", std::nullopt, false, std::nullopt},
        DumpCase{"LaterStateWins", "state: charging\nstate: discharging\npercentage: 7%\n", 7.0, false, std::nullopt},
        DumpCase{"LastGoodPercentageStays", "percentage: 40%\npercentage: n/a\n", 40.0, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A battery is present only once its block has given a field. The last dump has a battery path but
// no line with a colon, so it reads the same as no battery at all.
TEST(BatteryInfoParse, NoBatteryGivesTheEmptyReading) {
    for (const char* dump :
         {"", "Device: /org/freedesktop/UPower/devices/line_power_AC\n  online: yes\n",
          // The display device is passed over even though its path says BAT.
          "Device: /org/freedesktop/UPower/devices/BAT/DisplayDevice\n  percentage: 50%\n",
          "Device: /org/freedesktop/UPower/devices/battery_BAT0\n  battery\n"}) {
        BatteryInfo info = parse_upower_dump(dump);
        EXPECT_FALSE(info.battery_present) << dump;
        EXPECT_FALSE(info.percentage) << dump;
        EXPECT_TRUE(info.fields.empty()) << dump;
    }
}

TEST(BatteryInfoParse, TwoBatteriesShareOneRecordTheLaterWinning) {
    // Values are overwritten key by key, not block by block: the second battery replaces
    // percentage and state, while the model, which it lacks, stays from the first.
    BatteryInfo info = parse_upower_dump(
        "Device: /org/freedesktop/UPower/devices/battery_BAT0\n  percentage: 90%\n  state: charging\n  model: A\n"
        "Device: /org/freedesktop/UPower/devices/battery_BAT1\n  percentage: 20%\n  state: discharging\n");
    EXPECT_EQ(info.percentage, 20.0);
    EXPECT_FALSE(info.is_charging);
    EXPECT_EQ(info.fields["model"], "A");
}

TEST(BatteryInfoCommand, MissingOrFailingUpower) {
    pellum::test::StubDir stubs({}, false);
    std::string path = pellum::get_env("PATH").value_or("");
    pellum::set_env("PATH", stubs.path());  // nothing but the stand-ins
    LogCapture log;
    log.start();
    BatteryInfo missing = get_battery_info();
    auto lines = log.lines();
    // Put back before the first check, because a failed ASSERT leaves the test at once and would
    // keep the cut-down PATH for the tests that follow.
    pellum::set_env("PATH", path);
    EXPECT_FALSE(missing.battery_present);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Battery info error: [Errno 2] No such file or directory: 'upower'");

    // The output is a good dump with a battery in it, so the empty reading below comes from the
    // exit status of 1 alone.
    stubs.answer("upower", battery_dump, 1);
    log.start();
    BatteryInfo failed = get_battery_info();
    EXPECT_TRUE(log.lines().empty());  // a failing status is no error line
    EXPECT_FALSE(failed.battery_present);
}

// The real upower client against a mocked upowerd on a private system bus.
class RealUpower : public ::testing::Test {
protected:
    pellum::test::DbusMock upowerd{"upower", "org.freedesktop.UPower", true, R"({"OnBattery": true})"};
    // Must end in the device name given to AddDischargingBattery, as the later property calls
    // address the battery by this path.
    const std::string battery = "/org/freedesktop/UPower/devices/mock_BAT";

    // Adds the battery while the mock is already running, so a test can read the state before it
    // as well. The last argument is the mock's seconds to empty, which the time left does not
    // follow.
    void add_battery(double percentage) {
        upowerd.mock_call("/org/freedesktop/UPower", "AddDischargingBattery",
                     {"mock_BAT", "Mock Battery", std::to_string(percentage), "1200"});
        // Without a level upower prints plain "NN%" percentage lines.
        add_property("BatteryLevel", "<uint32 1>");
    }
    // Adds a property the mocked battery does not have yet. The value is GVariant text, the angle
    // brackets marking a variant, as in "<10.0>".
    void add_property(const std::string& name, const std::string& value) {
        upowerd.mock_call(battery, "AddProperty", {"org.freedesktop.UPower.Device", name, value});
    }
    // Changes properties of the existing battery; those not named in the dictionary keep their
    // values.
    void set(const std::string& props) {
        upowerd.mock_call("/org/freedesktop/UPower", "SetDeviceProperties", {battery, props});
    }
};

TEST_F(RealUpower, DischargingChargingAndFull) {
    EXPECT_FALSE(get_battery_info().battery_present);  // only the display device so far
    add_battery(30.0);
    add_property("EnergyRate", "<10.0>");
    BatteryInfo info = get_battery_info();
    ASSERT_TRUE(info.battery_present);
    EXPECT_EQ(info.percentage, 30.0);
    EXPECT_FALSE(info.is_charging);
    EXPECT_EQ(info.fields["model"], "Mock Battery");
    EXPECT_EQ(info.fields["time_remaining"], "3h 0m");  // 30 Wh at 10 W

    set("{'State': <uint32 1>, 'Percentage': <31.0>}");
    // Each call runs upower anew, so the change is seen without any refresh. Energy and rate are
    // still set from before, so the time left disappears only because the battery now charges.
    info = get_battery_info();
    EXPECT_TRUE(info.is_charging);
    EXPECT_EQ(info.percentage, 31.0);
    EXPECT_EQ(info.fields.count("time_remaining"), 0u);

    set("{'State': <uint32 4>}");
    // State 4 is UPower's fully charged, which counts as charging just as "fully-charged" does in
    // the parser cases.
    EXPECT_TRUE(get_battery_info().is_charging);
}

}  // namespace
}  // namespace pellum::pm

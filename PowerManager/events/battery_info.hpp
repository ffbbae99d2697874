#pragma once
// The battery as `upower -d` prints it.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pellum::pm {

struct BatteryInfo {
    std::optional<double> percentage;  // from the "percentage" line
    bool is_charging = false;          // state "charging" or "fully-charged"
    bool battery_present = false;      // a battery block was read
    // Every "key: value" line of the battery block as text, plus
    // "time_remaining" ("2h 45m") while discharging at a known rate.
    std::map<std::string, std::string> fields;
};

// Reads the battery blocks of a dump; no battery gives the empty reading.
BatteryInfo parse_upower_dump(std::string_view dump);

// Runs `upower -d` and parses it. Never throws: a failure writes
// "Battery info error: ..." and gives the empty reading. Blocks up to the
// command's 3-second time-out.
BatteryInfo get_battery_info();

// How a reading is asked for: `then` gets it, at once or later on the main loop.
using BatteryReader = std::function<void(std::function<void(const BatteryInfo&)> then)>;

// get_battery_info() on a worker of its own: `then` runs on the main loop
// with the reading. A reading still on its way is not started again; `then`
// takes its answer, unless the machine slept meanwhile (then a new one is
// taken). Main loop only.
void read_battery(std::function<void(const BatteryInfo&)> then);
// As read_battery, with a reading begun at `fresh_from` (monotonic seconds)
// or later.
void read_battery_since(double fresh_from, std::function<void(const BatteryInfo&)> then);
// get_battery_info() on the calling thread, handed to `then` at once.
void read_battery_now(std::function<void(const BatteryInfo&)> then);

// Decimal text as the daemon has always read numbers ("80", "-1.5", "1e3",
// blanks around allowed); nullopt when it is not one.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace pellum::pm

/*
 * Runs upower, parses the battery blocks of its dump into one reading and, when not charging, adds
 * an estimate of the time left. Callers can have the reading made in the background, where
 * requests share one query object, or on their own thread. A failed command or bad output ends as
 * the empty reading.
 */
#include "battery_info.hpp"

#include <charconv>
#include <cmath>
#include <exception>

#include "PowerManager/background_query.hpp"
#include "core/ini.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace pellum::pm {
namespace {

std::string whole_number_text(double v) {
    // Plain decimal without a fraction; the values here are small.
    return std::to_string(static_cast<long long>(v));
}

// Hours of charge left, as "2h 45m"; nullopt when the entries do not parse.
std::optional<std::string> time_remaining(const std::map<std::string, std::string>& fields) {
    // Takes the number before the unit, so "33.0 Wh" gives 33. A missing key counts as 0: without
    // a rate there is no estimate.
    auto first_token = [&](const char* key) -> std::optional<double> {
        auto it = fields.find(key);
        std::string_view v = it == fields.end() ? std::string_view("0") : std::string_view(it->second);
        v = trim(v);
        size_t end = v.find_first_of(" \t\n\v\f\r");
        return parse_decimal(v.substr(0, end));
    };
    auto energy = first_token("energy");
    auto rate = first_token("energy-rate");
    // Written as a negation so that a nan rate is refused along with zero and negative ones.
    if (!energy || !rate || !(*rate > 0)) return std::nullopt;
    double hours = *energy / *rate;
    if (!std::isfinite(hours)) return std::nullopt;
    // With 33 Wh at 12 W, hours is 2.75; the fraction 0.75 times 60 is 45, giving "2h 45m".
    double minutes = (hours - std::floor(hours)) * 60;
    return whole_number_text(std::trunc(hours)) + "h " + whole_number_text(std::trunc(minutes)) + "m";
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
    text = trim(text);
    // std::from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The number must fill the whole text, so "80x" is refused rather than read as 80.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

BatteryInfo parse_upower_dump(std::string_view dump) {
    BatteryInfo info;
    bool in_battery = false;
    for (const std::string& raw : split_lines(dump)) {
        std::string_view line = trim(raw);
        if (starts_with(line, "Device:")) {
            // Each Device line switches collecting on or off for the lines after it. With several
            // batteries the blocks share one map, and a later value replaces an earlier one.
            in_battery = line.find("BAT") != std::string_view::npos &&
                         line.find("/DisplayDevice") == std::string_view::npos;
            continue;
        }
        // Split at the first colon only, so a value that contains colons, such as a clock time,
        // stays whole.
        size_t colon = line.find(':');
        if (!in_battery || colon == std::string_view::npos) continue;
        std::string key(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        if (key == "percentage") {
            std::string_view number = value;
            while (!number.empty() && number.back() == '%') number.remove_suffix(1);
            // A percentage that does not parse leaves the number unset or as an earlier block gave
            // it; the raw text is still kept in fields.
            if (auto p = parse_decimal(number)) info.percentage = p;
        } else if (key == "state") {
            info.is_charging = value == "charging" || value == "fully-charged";
        }
        info.fields[key] = std::move(value);
    }
    if (info.fields.empty()) return {};
    info.battery_present = true;
    if (!info.is_charging)
        if (auto t = time_remaining(info.fields)) info.fields["time_remaining"] = *t;
    return info;
}

BatteryInfo get_battery_info() {
    try {
        // Asked every second: a command that hangs or floods is a failed reading.
        RunOptions opts;
        opts.timeout = std::chrono::seconds(3);
        opts.max_output = 1 << 20;
        RunResult r = run({"upower", "-d"}, opts);
        // A run that did not exit by itself, such as a timed-out one, is thrown and logged below;
        // a non-zero exit code gives the empty reading without a log line.
        if (!r.exited()) throw std::runtime_error(r.failure_text("upower"));
        if (r.exit_code != 0) return {};
        if (!Ini::valid_utf8(r.out)) throw std::runtime_error("upower's output is not valid UTF-8");
        return parse_upower_dump(r.out);
    } catch (const std::exception& e) {
        log_line(std::string("Battery info error: ") + e.what());
        return {};
    }
}

void read_battery_since(double fresh_from, std::function<void(const BatteryInfo&)> then) {
    // Static, so all callers ask the same query object and can share a reading under way.
    static BackgroundQuery<BatteryInfo> query("battery reading", get_battery_info);
    query.ask(std::move(then), fresh_from);
}

// A start time of 0 sets no lower bound on when the reading began.
void read_battery(std::function<void(const BatteryInfo&)> then) { read_battery_since(0, std::move(then)); }

void read_battery_now(std::function<void(const BatteryInfo&)> then) { then(get_battery_info()); }

}  // namespace pellum::pm

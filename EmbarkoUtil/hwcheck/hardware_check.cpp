/*
 * Asks the vesmikd tools and the service's summary file about the machine and turns the answers
 * into JSON records for the hardware-check page. The constructor reads the state first, because
 * the battery and disk graders work from that stored object, while the driver step runs its own
 * tool and then asks dpkg. Input is bounded in size, checked as UTF-8, parsed and tested for its
 * kind before use. A failure these steps foresee costs a log line and a neutral value, so the
 * later steps still run and report() can hand out four results.
 */
#include "hwcheck/hardware_check.hpp"

#include <chrono>
#include <map>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/ini.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "hwcheck/log_values.hpp"

using json = pellum::ordered_json;
using namespace std::chrono_literals;

namespace {

// The grade words of the battery's health_grade, compared exactly.
const std::map<std::string, int>& grade_map() {
    // No word maps to 4; that grade comes only from the ratio. The map is one static object, so
    // iterators from separate calls may be compared, as _process_battery does.
    static const std::map<std::string, int> m = {
        {"very_good", 1}, {"good", 2}, {"normal", 3}, {"service", 5}, {"dead", 6}};
    return m;
}

// Stands in for a summary that could not be read. It lists no issues, so only the log tells a
// failed read from a summary that has none.
json fallback_summary() { return json{{"status", "ok"}, {"issues", json::array()}}; }

// Gives a copy, so a caller may set it to null without changing state. A missing member and an
// explicit null come back alike.
json member_or_null(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? json(nullptr) : *it;
}

// A member that is set (see is_truthy) and is text; otherwise empty.
std::string text_if_set(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::string failure_trace(const std::string& kind, const std::string& message) { return kind + ": " + message; }

// The service's documents are a few kilobytes; anything near this is not one.
constexpr std::size_t kDocumentBound = 4 << 20;

// A number too large for a double (1e400) is a value out of range, read as
// a missing one, not a reason to drop the whole document.
constexpr pellum::JsonRead kServiceJson{.overflow_as_null = true};

// The tools' output and the summary are read as text: bytes that are not
// UTF-8 never reach the log or the parser (whose message would quote them).
bool is_text(const pellum::RunResult& res) {
    // Both streams are checked because either may be quoted in the log: stderr after a failed
    // exit, stdout as an excerpt or inside a parser message.
    return pellum::Ini::valid_utf8(res.out) && pellum::Ini::valid_utf8(res.err);
}

std::string not_text_trace(const std::string& source) {
    return failure_trace("UnicodeDecodeError", "what " + source + " gave is not valid UTF-8");
}

}  // namespace

HardwareCheck::HardwareCheck(LogFn cb) : log_callback(std::move(cb)) {
    // These calls all write to the log, so log_callback has to be set before them, as the
    // initializer list does. An empty callback would throw std::bad_function_call here.
    state = _read_vesmik_state();
    summary = _read_vesmik_summary();
    battery_health = _process_battery();
    disk_health = _process_disks();
    driver_status = _process_drivers();
}

json HardwareCheck::report() const {
    // Keys keep the order in which they are assigned. The values are copies, so the report stays
    // usable after the HardwareCheck object is gone.
    json r = json::object();
    r["disk_report"] = disk_health;
    r["battery_report"] = battery_health;
    r["driver_report"] = driver_status;
    r["summary"] = summary;
    return r;
}

int HardwareCheck::_evaluate_battery_from_ratio(double r) {
    if (r >= 0.9) return 1;
    if (r >= 0.8) return 2;
    if (r >= 0.7) return 3;
    if (r >= 0.6) return 4;
    if (r >= 0.3) return 5;
    return 6;
}

bool HardwareCheck::run_tool(const std::vector<std::string>& argv, std::chrono::seconds timeout,
                             const std::string& not_found_line, const std::string& error_head,
                             const std::string& error_tail, pellum::RunResult& res) const {
    pellum::RunOptions opts;
    opts.timeout = timeout;
    opts.max_output = kDocumentBound;
    res = pellum::run(argv, opts);
    // One cause gives one log entry. A true answer means the tool ran to its end, not that it
    // succeeded: exit code and signal stay in res for the caller to judge.
    if (res.timed_out) log(argv[0] + " timeout");
    else if (res.not_found) log(not_found_line);
    else if (res.spawn_failed || res.output_overflow)
        log(error_head + failure_trace("OSError", res.failure_text(argv[0])) + error_tail);
    else return true;
    return false;
}

// Gives an object on every path, empty when the report is unusable. The graders then find no
// battery and no disk member and return their own "no data" records.
json HardwareCheck::_read_vesmik_state() {
    pellum::RunResult res;
    if (!run_tool({"vesmikd-report", "--all"}, 5s, "vesmikd-report not found. Is vesmikd installed?",
                  "Error reading vesmik state:\n", "", res))
        return json::object();
    // Comes before the exit status is looked at, since the failure branch below quotes stderr in
    // the log.
    if (!is_text(res)) {
        log("Error reading vesmik state:\n" + not_text_trace("vesmikd-report"));
        return json::object();
    }
    if (!res.ok()) {
        log("vesmikd-report failed: " + hwcheck::answer_excerpt(res.err));
        return json::object();
    }
    json parsed;
    try {
        parsed = pellum::parse_json(res.out, kServiceJson);
    } catch (const pellum::JsonTooDeep& e) {
        log("Error reading vesmik state:\n" + failure_trace("TypeError", std::string("the state is ") + e.what()));
        return json::object();
    } catch (const json::exception& e) {
        log("Error reading vesmik state:\n" + failure_trace("JSONDecodeError", hwcheck::answer_excerpt(e.what())));
        return json::object();
    }
    // Anything but an object would stop the graders; it counts as no report.
    if (!parsed.is_object()) {
        log("Error reading vesmik state:\n" +
            failure_trace("TypeError", "the state is a JSON " + hwcheck::kind_name(parsed) + ", not an object"));
        return json::object();
    }
    log("vesmikd state loaded successfully");
    return parsed;
}

json HardwareCheck::_read_vesmik_summary() {
    std::optional<std::string> text;
    try {
        text = pellum::read_file(kSummaryPath, kDocumentBound);
    } catch (const std::system_error& e) {
        log("Error reading health summary:\n" + failure_trace("OSError", e.what()));
        return fallback_summary();
    }
    // An absent file arrives as no text, not as an exception, and so gets its own message, apart
    // from a file that is there but fails to read.
    if (!text) {
        log("health_summary.json not found (is vesmikd running?)");
        return fallback_summary();
    }
    if (!pellum::Ini::valid_utf8(*text)) {
        log("Error reading health summary:\n" + not_text_trace(kSummaryPath));
        return fallback_summary();
    }
    json doc;
    try {
        doc = pellum::parse_json(*text, kServiceJson);
    } catch (const pellum::JsonTooDeep& e) {
        log("Error reading health summary:\n" + failure_trace("TypeError", std::string("the summary is ") + e.what()));
        return fallback_summary();
    } catch (const json::exception& e) {
        log("Error reading health summary:\n" + failure_trace("JSONDecodeError", hwcheck::answer_excerpt(e.what())));
        return fallback_summary();
    }
    if (!doc.is_object()) {
        log("Error reading health summary:\n" +
            failure_trace("TypeError", "the summary is a JSON " + hwcheck::kind_name(doc) + ", not an object"));
        return fallback_summary();
    }
    log("Health summary: " + hwcheck::member_text(doc, "status", "unknown"));
    // Passed on as read. Only its being an object is assured here, so whoever uses the summary
    // must allow for a missing "status" or "issues".
    return doc;
}

json HardwareCheck::_process_battery() {
    json battery = member_or_null(state, "battery");
    if (pellum::is_truthy(battery) && !battery.is_object()) {
        log("Battery data of unexpected kind (" + hwcheck::kind_name(battery) + ") ignored");
        // Setting a value of the wrong kind to null sends it through the same return as a missing
        // battery.
        battery = nullptr;
    }
    if (!pellum::is_truthy(battery)) {
        log("No battery detected or battery data unavailable");
        // Status 0 means not graded. Unlike the record at the end, this one has no "ratio" or
        // "details", so a reader must test for them.
        return json{{"status", 0}, {"grade", "unknown"}};
    }
    auto v = [&](const char* key) { return hwcheck::member_text(battery, key, "N/A"); };
    log("Battery detected:");
    log("  - Vendor: " + v("vendor"));
    log("  - Model: " + v("model"));
    log("  - Health Grade: " + v("health_grade"));
    log("  - Health Ratio: " + v("health_ratio"));
    log("  - Percentage: " + v("pct") + "%");
    log("  - State: " + v("state"));
    log("  - Capacity: " + v("full_mah") + " / " + v("design_mah") + " mAh");

    json grade = member_or_null(battery, "health_grade");
    json ratio = member_or_null(battery, "health_ratio");
    // A grade of the wrong kind is dropped rather than ending the evaluation, because the ratio
    // may still give a status.
    if (!grade.is_null() && !grade.is_string()) {
        log("Health grade of unexpected kind (" + hwcheck::kind_name(grade) + ") ignored");
        grade = nullptr;
    }
    // The kind is settled first, so only a number reaches the range test and, later, the
    // conversion to double.
    if (!ratio.is_null() && !ratio.is_number()) {
        log("Health ratio of unexpected kind (" + hwcheck::kind_name(ratio) + ") ignored");
        ratio = nullptr;
    } else if (!ratio.is_null() && !hwcheck::number_in_range(ratio, 0.0, hwcheck::kRatioMax)) {
        // A ratio nothing can hold ("inf%") counts as missing, as no ratio does.
        log("Health ratio out of range (" + hwcheck::render_value(ratio) + ") ignored");
        ratio = nullptr;
    }

    int status = 0;
    // A known grade word wins over the ratio. With grade "fair" and ratio 0.65 the word is not in
    // the map, so the ratio decides and the status is 4.
    auto word = grade.is_string() ? grade_map().find(grade.get<std::string>()) : grade_map().end();
    if (word != grade_map().end()) {
        status = word->second;
        log("Battery health evaluation: " + word->first + " -> status " + std::to_string(status));
    } else if (!ratio.is_null()) {
        const double r = ratio.get<double>();
        status = _evaluate_battery_from_ratio(r);
        log("Battery health from ratio " + hwcheck::fixed(r * 100.0, 2) + "% -> status " + std::to_string(status));
    } else {
        log("Battery health could not be determined");
    }

    json out = json::object();
    out["status"] = status;
    // A word missing from the map is still reported, so the example above ends as status 4 with
    // grade "fair". Grade and status need not come from the same source.
    out["grade"] = pellum::is_truthy(grade) ? grade : json("unknown");
    out["ratio"] = ratio;
    out["details"] = battery;
    return out;
}

json HardwareCheck::_process_disks() {
    json disks = member_or_null(state, "disk");
    if (pellum::is_truthy(disks) && !disks.is_array()) {
        log("Disk data of unexpected kind (" + hwcheck::kind_name(disks) + ") ignored");
        disks = nullptr;
    }
    // Only object entries are kept; the member lookups below and the returned "disks" list depend
    // on that.
    json list = json::array();
    if (disks.is_array()) {
        for (const auto& d : disks) {
            if (d.is_object()) list.push_back(d);
            else log("Disk entry of unexpected kind (" + hwcheck::kind_name(d) + ") ignored");
        }
    }
    // A missing member, an empty array and an array without a single object all end here.
    if (list.empty()) {
        log("No disk information available");
        return json{{"status", 400}, {"msg", "No disk data"}};
    }
    log("Found " + std::to_string(list.size()) + " disk(s):");
    for (const auto& d : list) {
        log("  - " + hwcheck::member_text(d, "name", "None") + ": " + hwcheck::member_text(d, "condition", "unknown"));
        if (pellum::is_set(d, "smart_overall")) log("    SMART: " + hwcheck::render_value(d["smart_overall"]));
        if (pellum::is_set(d, "temperature_c"))
            log("    Temperature: " + hwcheck::render_value(d["temperature_c"]) + "\u00b0C");
        // Tests for presence and null only, so a health of 0 is still logged.
        if (d.contains("health_pct") && !d["health_pct"].is_null())
            log("    Health: " + hwcheck::render_value(d["health_pct"]) + "%");
    }
    // The comparison is exact and for text only: a disk whose condition is missing, of another
    // kind or spelled "Warn" matches neither word.
    auto has_condition = [&](const char* word) {
        for (const auto& d : list) {
            auto it = d.find("condition");
            if (it != d.end() && it->is_string() && it->get_ref<const std::string&>() == word) return true;
        }
        return false;
    };
    const bool has_critical = has_condition("critical");
    const bool has_warning = has_condition("warn");
    json out = json::object();
    // Warnings and critical disks share status 2, and only "msg" tells them apart. One "warn" disk
    // beside one "critical" disk gives the critical message; with neither, the record has no
    // "msg".
    out["status"] = has_critical || has_warning ? 2 : 1;
    if (has_critical) {
        log("CRITICAL: Disk issues detected!");
        out["msg"] = "Critical disk issues detected";
    } else if (has_warning) {
        log("WARNING: Disk warnings detected");
        out["msg"] = "Disk warnings detected";
    } else {
        log("All disks appear healthy");
    }
    out["disks"] = list;
    return out;
}

// Gives a list of one record when there is a driver to offer, otherwise an empty list. A failed
// check and nothing to install look the same to the caller; the log holds the difference.
json HardwareCheck::_process_drivers() {
    log("Checking GPU drivers...");
    pellum::RunResult res;
    if (!run_tool({"vesmikd-driver", "list", "--allow-open", "--allow-server"}, 30s,
                  "vesmikd-driver not found. Is it installed?", "Error checking drivers:\n", " (starting vesmikd-driver)",
                  res))
        return json::array();
    if (!is_text(res)) {
        log("Error checking drivers:\n" + not_text_trace("vesmikd-driver") + " (reading vesmikd-driver's output)");
        return json::array();
    }
    // A death by signal shows as the negated signal number.
    const int code = res.term_signal ? -res.term_signal : res.exit_code;
    // A tool killed by signal 9 shows as -9, which the non-zero test below turns away like any
    // failed exit.
    log("vesmikd-driver exit code: " + std::to_string(code));
    if (code != 0) {
        log("vesmikd-driver stderr: " + hwcheck::answer_excerpt(res.err));
        log("vesmikd-driver stdout: " + hwcheck::answer_excerpt(res.out));
        return json::array();
    }
    log("vesmikd-driver output:\n" + hwcheck::answer_excerpt(res.out));
    json info;
    try {
        info = pellum::parse_json(res.out, kServiceJson);
    } catch (const pellum::JsonTooDeep& e) {
        log("Error checking drivers:\n" + failure_trace("TypeError", std::string("the driver list is ") + e.what()) +
            " (reading the driver list)");
        return json::array();
    } catch (const json::exception& e) {
        log("JSON parse error: " + hwcheck::answer_excerpt(e.what()));
        log("Raw output was: " + hwcheck::answer_excerpt(res.out));
        return json::array();
    }
    if (!info.is_object()) {
        log("Error checking drivers:\n" +
            failure_trace("TypeError", "the driver list is a JSON " + hwcheck::kind_name(info) + ", not an object") +
            " (reading the driver list)");
        return json::array();
    }

    // The presence test comes first because operator[] on a non-const object would add the missing
    // key as null. The kind of the vendor is judged only further down.
    const json vendor = info.contains("vendor") ? info["vendor"] : json("unknown");
    const std::string current = text_if_set(info, "current");
    const std::string recommend = text_if_set(info, "recommend");
    std::vector<std::string> candidates;
    if (auto it = info.find("candidates"); it != info.end() && it->is_array())
        for (const auto& c : *it)
            if (c.is_string() && !c.get_ref<const std::string&>().empty()) candidates.push_back(c.get<std::string>());

    log("GPU Vendor: " + hwcheck::render_value(vendor));
    log("Current Driver: " + (current.empty() ? std::string("None") : current));
    log("Recommended Driver: " + (recommend.empty() ? std::string("None") : recommend));
    log("Available Drivers: " + pellum::render_list(candidates));
    // Without candidates nothing is offered, even if "recommend" names a driver. This return also
    // guarantees that candidates.back() below has an element.
    if (candidates.empty()) {
        log("No additional drivers available");
        return json::array();
    }

    // The recommendation is taken as given and is not looked up among the candidates. Only when it
    // is empty does the last candidate take its place.
    std::string chosen = recommend;
    if (!chosen.empty()) {
        if (_is_driver_installed(chosen)) {
            log("Recommended driver " + chosen + " is already installed");
            return json::array();
        }
    } else {
        chosen = candidates.back();
        log("No explicit recommendation, using: " + chosen);
        if (_is_driver_installed(chosen)) {
            log("Candidate " + chosen + " is already installed");
            return json::array();
        }
    }

    // Placed after the installed checks, so a vendor that is not text matters only when there is a
    // driver to offer. The upper-casing below needs a string.
    if (!vendor.is_string()) {
        log("Error checking drivers:\n" +
            failure_trace("TypeError", "vendor is " + hwcheck::kind_name(vendor) + ", not text") +
            " (building the driver record)");
        return json::array();
    }
    json record = json::object();
    record["vendor"] = vendor;
    record["model"] = pellum::ascii_upper(vendor.get<std::string>()) + " GPU";
    // packages_to_install looks for this key, so the two names must stay the same.
    record["recommended_driver"] = chosen;
    record["is_installed"] = false;
    record["drivers"] = candidates;
    // An empty current driver becomes "open-source" in the record, although the log line above
    // calls it "None".
    record["current_driver"] = current.empty() ? std::string("open-source") : current;
    log("Driver info prepared: " + pellum::dump_pretty(record, 2));
    // json::array makes a list that holds the record as its single element; packages_to_install
    // accepts nothing but an array.
    return json::array({record});
}

// Answers false when dpkg cannot be asked or its output is unusable, so in doubt the driver is
// still offered.
bool HardwareCheck::_is_driver_installed(const std::string& name) {
    pellum::RunOptions opts;
    opts.timeout = 5s;
    opts.max_output = kDocumentBound;
    pellum::RunResult res = pellum::run({"dpkg", "-l", name}, opts);
    if (res.incomplete()) {
        log("Error checking if " + name + " is installed: " + res.failure_text("dpkg"));
        return false;
    }
    if (!is_text(res)) {
        log("Error checking if " + name + " is installed: " + not_text_trace("dpkg"));
        return false;
    }
    // dpkg -l exits with an error when it knows no such package; that case goes straight to the
    // "NOT installed" line.
    if (res.ok()) {
        for (const auto& line : pellum::split_lines(res.out)) {
            // "ii" marks a package that is wanted and fully installed. One removed with its
            // configuration left behind is still listed, as "rc", with a zero exit code, so the
            // exit code alone would not do.
            if (pellum::starts_with(line, "ii") && line.find(name) != std::string::npos) {
                log("Driver " + name + " is installed (dpkg)");
                return true;
            }
        }
    }
    log("Driver " + name + " is NOT installed (dpkg)");
    return false;
}

#pragma once
// The hardware health check: reads the hardware-status service vesmikd once
// (state report, health summary, driver list) and grades battery, disks and
// graphics drivers into one report record. All work happens in the
// constructor, on the caller's (worker) thread; progress goes to the log
// callback one line per call.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/json_util.hpp"
#include "core/process.hpp"

class HardwareCheck {
public:
    using json = pellum::ordered_json;
    using LogFn = std::function<void(const std::string&)>;

    explicit HardwareCheck(LogFn log_callback);

    // {disk_report, battery_report, driver_report, summary}, in this order.
    json report() const;

    // Grade 1 (best) to 6 of a battery health ratio; NaN grades 6.
    static int _evaluate_battery_from_ratio(double ratio);

    LogFn log_callback;
    json state;
    json summary;
    json battery_health;
    json disk_health;
    json driver_status;

    json _read_vesmik_state();
    json _read_vesmik_summary();
    json _process_battery();
    json _process_disks();
    json _process_drivers();
    bool _is_driver_installed(const std::string& driver_name);

    // The service's fixed summary file.
    static constexpr const char* kSummaryPath = "/run/vesmikd/health_summary.json";

private:
    void log(const std::string& line) const { log_callback(line); }
    // Runs one of the service's tools. A time-out, a missing program and a
    // failed start each cost one line and answer false.
    bool run_tool(const std::vector<std::string>& argv, std::chrono::seconds timeout, const std::string& not_found_line,
                  const std::string& error_head, const std::string& error_tail, pellum::RunResult& res) const;
};

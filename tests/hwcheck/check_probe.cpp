// Runs one hardware check as the page's worker does and prints what came of
// it as one JSON object: {"log": [lines...], "report": {...}}. The tests run
// it in a private mount namespace with a fixture /run/vesmikd and stand-ins
// for vesmikd-report, vesmikd-driver and dpkg on PATH.
#include <iostream>

#include "hwcheck/hardware_check.hpp"

int main() {
    pellum::ordered_json out = pellum::ordered_json::object();
    out["log"] = pellum::ordered_json::array();
    HardwareCheck check([&](const std::string& line) { out["log"].push_back(line); });
    out["report"] = check.report();
    // report() hands out the check's own records: a second call gives equal ones.
    out["same_again"] = check.report() == out["report"];
    std::cout << out.dump() << std::endl;
    return 0;
}

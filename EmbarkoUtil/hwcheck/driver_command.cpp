/*
 * Turns the driver report into the shell line for the terminal: packages_to_install pulls out the
 * names, and driver_install_line checks them and joins them into one command. With nothing to
 * install, both give an empty result rather than an error.
 */
#include "hwcheck/driver_command.hpp"

#include "core/text.hpp"

namespace hwcheck {

std::vector<std::string> packages_to_install(const pellum::ordered_json& driver_report) {
    std::vector<std::string> out;
    if (!driver_report.is_array()) return out;
    for (const auto& rec : driver_report) {
        if (!rec.is_object()) continue;
        auto it = rec.find("recommended_driver");
        if (it != rec.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            out.push_back(it->get<std::string>());
    }
    return out;
}

DriverCommand driver_install_line(const std::vector<std::string>& packages) {
    DriverCommand cmd;
    if (packages.empty()) return cmd;
    std::string line;
    for (const auto& name : packages) {
        // Names are checked while the line grows, but cmd.line is set only after the last one, so
        // a bad name leaves no partial command.
        if (!pellum::is_debian_package_name(name)) {
            cmd.rejected = name;
            return cmd;
        }
        // The pattern admits no quote, so single quotes hold the name whole.
        if (!line.empty()) line += " && ";
        line += "echo '\n=== Installing " + name + " ==='; sudo vesmikd-driver install '" + name + "'";
    }
    line += " && echo '\n=== Installation completed ==='";
    cmd.line = line;
    return cmd;
}

}  // namespace hwcheck

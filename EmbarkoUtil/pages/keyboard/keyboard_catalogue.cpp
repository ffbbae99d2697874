#include "pages/keyboard/keyboard_catalogue.hpp"

#include <chrono>
#include <cstdio>
#include <map>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "pages/keyboard/keyboard_names.hpp"

namespace keyboard_catalogue {
namespace {

using namespace std::chrono_literals;

// Used when localectl cannot be asked at all; an empty answer is kept as it is.
const std::vector<std::string> kFallbackLayouts = {"us", "tr", "de", "fr", "es", "it", "ru", "gb"};

// Where the wizard's language table names a layout that the xkb data calls
// otherwise: Debian's xkb-data knows Arabic only as "ara".
const std::map<std::string, std::string> kSystemLayoutNames = {{"ar", "ara"}};

struct Listing {
    bool ok = false;
    std::vector<std::string> lines;  // trimmed, non-empty
    std::string failure;
};

// localectl's error output belongs on our own error stream, not in the list.
Listing run_localectl(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    Listing out;
    pellum::RunOptions opts;
    opts.timeout = timeout;
    pellum::RunResult r = pellum::run(argv, opts);
    if (!r.err.empty()) {
        std::fwrite(r.err.data(), 1, r.err.size(), stderr);
        std::fflush(stderr);
    }
    if (!r.ok()) {
        if (r.exited()) {
            std::string cmd;
            for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
            out.failure = "Command '" + cmd + "' returned non-zero exit status " + std::to_string(r.exit_code) + ".";
        } else {
            out.failure = r.failure_text(argv[0]);
        }
        return out;
    }
    out.ok = true;
    for (const std::string& line : pellum::split_lines(r.out)) {
        std::string_view t = pellum::trim(line);
        if (!t.empty()) out.lines.emplace_back(t);
    }
    return out;
}

// The name tables know such a layout under the wizard's code ("ar"), so the
// system's code ("ara") is shown with the same names.
std::string table_code(const std::string& layout) {
    for (const auto& [table, system] : kSystemLayoutNames)
        if (system == layout) return table;
    return layout;
}

}  // namespace

std::vector<std::string> all_layouts() {
    Listing l = run_localectl({"localectl", "list-x11-keymap-layouts", "--no-pager"}, 10s);
    if (!l.ok) {
        pellum::log_line("Error fetching keyboard layouts: " + l.failure);
        return kFallbackLayouts;
    }
    return l.lines;
}

VariantList variants_for_layout(const std::string& layout) {
    VariantList result = {{"", "Default"}};
    Listing l = run_localectl({"localectl", "list-x11-keymap-variants", layout, "--no-pager"}, 5s);
    if (!l.ok) {
        pellum::log_line("Error fetching variants for " + layout + ": " + l.failure);
        return result;
    }
    for (const std::string& code : l.lines) result.emplace_back(code, variant_display_name(layout, code));
    return result;
}

std::string layout_display_name(const std::string& layout_code) {
    const auto& names = layout_names();
    auto it = names.find(layout_code);
    if (it == names.end()) it = names.find(table_code(layout_code));
    if (it != names.end()) return std::string(it->second);
    return pellum::ascii_upper(layout_code);
}

std::string variant_display_name(const std::string& layout, const std::string& variant) {
    if (variant.empty()) return "Default";
    const auto& tables = variant_names();
    auto t = tables.find(layout);
    if (t == tables.end()) t = tables.find(table_code(layout));
    if (t != tables.end()) {
        if (auto it = t->second.find(variant); it != t->second.end()) return std::string(it->second);
    }
    // Unnamed codes: first letter up, the rest down ("OADG109A" -> "Oadg109a").
    std::string out = pellum::ascii_lower(variant);
    out[0] = pellum::ascii_upper(out.substr(0, 1))[0];
    return out;
}

int find_layout(const std::vector<std::string>& layouts, const std::string& preferred) {
    auto index_of = [&](const std::string& code) -> int {
        for (size_t i = 0; i < layouts.size(); ++i)
            if (layouts[i] == code) return static_cast<int>(i);
        return -1;
    };
    int i = index_of(preferred);
    if (i < 0) {
        if (auto alias = kSystemLayoutNames.find(preferred); alias != kSystemLayoutNames.end())
            i = index_of(alias->second);
    }
    return i;
}

}  // namespace keyboard_catalogue

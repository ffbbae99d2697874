#include "pages/keyboard/keyboard_catalogue.hpp"

#include <chrono>
#include <cstdio>
#include <map>

#include "core/ini.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "pages/keyboard/keyboard_names.hpp"
#include "pages/language/early_answers.hpp"

namespace keyboard_catalogue {
namespace {

using namespace std::chrono_literals;

// Used when localectl cannot be asked at all; an empty answer is kept as it is.
const std::vector<std::string> kFallbackLayouts = {"us", "tr", "de", "fr", "es", "it", "ru", "gb"};

// Where the wizard's language table names a layout that the xkb data calls
// otherwise: Debian's xkb-data knows Arabic only as "ara".
const std::map<std::string, std::string> kSystemLayoutNames = {{"ar", "ara"}};

// Far more than the xkb data lists; more fails like a command that cannot be read.
constexpr size_t kMaxListOutput = size_t{1} << 20;

std::string command_text(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
    return cmd;
}

struct Listing {
    bool ok = false;
    std::vector<std::string> lines;  // trimmed, non-empty, valid UTF-8
    std::string failure;
};

// localectl's error output belongs on our own error stream, not in the list.
// A name that is not UTF-8 could be neither shown nor written into the
// desktop's files: it is left out, with one line for the listing.
Listing read_listing(const Query& q, const pellum::RunResult& r) {
    Listing out;
    if (!r.err.empty()) {
        std::fwrite(r.err.data(), 1, r.err.size(), stderr);
        std::fflush(stderr);
    }
    if (!r.ok()) {
        if (r.exited()) {
            out.failure = "Command '" + command_text(q.argv) + "' returned non-zero exit status " +
                          std::to_string(r.exit_code) + ".";
        } else {
            out.failure = r.failure_text(q.argv[0]);
        }
        return out;
    }
    out.ok = true;
    size_t undecodable = 0;
    for (const std::string& line : pellum::split_lines(r.out)) {
        std::string_view t = pellum::trim(line);
        if (t.empty()) continue;
        if (!pellum::Ini::valid_utf8(t)) {
            ++undecodable;
            continue;
        }
        out.lines.emplace_back(t);
    }
    if (undecodable)
        pellum::log_line("Ignoring " + std::to_string(undecodable) + " name" + (undecodable == 1 ? "" : "s") +
                         " from '" + command_text(q.argv) + "' that " + (undecodable == 1 ? "is" : "are") +
                         " not valid UTF-8");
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

Query layouts_query() { return {{"localectl", "list-x11-keymap-layouts", "--no-pager"}, 10s}; }

Query variants_query(const std::string& layout) {
    return {{"localectl", "list-x11-keymap-variants", layout, "--no-pager"}, 5s};
}

pellum::RunOptions Query::options(std::vector<std::string> env) const {
    pellum::RunOptions opts;
    opts.timeout = timeout;
    opts.max_output = kMaxListOutput;
    opts.env = std::move(env);
    return opts;
}

std::vector<std::string> layouts_from(const pellum::RunResult& answer) {
    Listing l = read_listing(layouts_query(), answer);
    if (!l.ok) {
        pellum::log_line("Error fetching keyboard layouts: " + l.failure);
        return kFallbackLayouts;
    }
    return l.lines;
}

VariantList variants_from(const std::string& layout, const pellum::RunResult& answer) {
    VariantList result = {{"", "Default"}};
    Listing l = read_listing(variants_query(layout), answer);
    if (!l.ok) {
        pellum::log_line("Error fetching variants for " + layout + ": " + l.failure);
        return result;
    }
    for (const std::string& code : l.lines) result.emplace_back(code, variant_display_name(layout, code));
    return result;
}

namespace {
pellum::RunResult ask(const Query& q) { return pellum::run(q.argv, q.options()); }
}  // namespace

std::vector<std::string> all_layouts() { return layouts_from(ask(layouts_query())); }

VariantList variants_for_layout(const std::string& layout) { return variants_from(layout, ask(variants_query(layout))); }

void start_early_queries(const std::vector<std::string>& env) {
    // The page's first build comes before any language choice, in English,
    // whose layout is us.
    for (const Query& q : {layouts_query(), variants_query("us")}) early_answers::start(q.argv, q.options(env));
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

#pragma once
// Keyboard layouts and variants as the system lists them (localectl), and the
// names the keyboard page shows for them. Plain functions: they keep no state;
// the keyboard step keeps the answers (they cannot change while the wizard runs).
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/process.hpp"

namespace keyboard_catalogue {

using VariantList = std::vector<std::pair<std::string, std::string>>;  // (code, display name)

// One localectl listing: its argument vector and time-out.
struct Query {
    std::vector<std::string> argv;
    std::chrono::milliseconds timeout;
    // How it runs: the time-out, a bound on its output, `env` laid over ours.
    pellum::RunOptions options(std::vector<std::string> env = {}) const;
};
Query layouts_query();
Query variants_query(const std::string& layout);

// What an answer lists. Each call reports as the listing always has: the
// command's error output on standard error, a failure line on standard
// output, and one line for names that are not valid UTF-8 (left out).
// Layout codes in the order localectl prints them; the eight fallback
// layouts when the command cannot be used.
std::vector<std::string> layouts_from(const pellum::RunResult& answer);
// (empty code, "Default") first, then the layout's variants as printed.
VariantList variants_from(const std::string& layout, const pellum::RunResult& answer);

// The same, asked now.
std::vector<std::string> all_layouts();
VariantList variants_for_layout(const std::string& layout);

// Starts the layout list and the variants of the first build's layout on
// workers (early_answers), with `env` laid over the environment.
void start_early_queries(const std::vector<std::string>& env);

std::string layout_display_name(const std::string& layout_code);
std::string variant_display_name(const std::string& layout, const std::string& variant);

// The layout the keyboard page should preselect: `preferred` when the list has
// it, else the system's own name for it where the two differ, else nothing.
// Returns the index into `layouts`, or -1.
int find_layout(const std::vector<std::string>& layouts, const std::string& preferred);

}  // namespace keyboard_catalogue

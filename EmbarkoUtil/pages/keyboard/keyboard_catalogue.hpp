#pragma once
// Keyboard layouts and variants as the system lists them (localectl), and the
// names the keyboard page shows for them. Plain functions: they keep no state.
#include <string>
#include <utility>
#include <vector>

namespace keyboard_catalogue {

using VariantList = std::vector<std::pair<std::string, std::string>>;  // (code, display name)

// Layout codes in the order localectl prints them; the eight fallback
// layouts when the command cannot be used.
std::vector<std::string> all_layouts();
// (empty code, "Default") first, then the layout's variants as printed.
VariantList variants_for_layout(const std::string& layout);

std::string layout_display_name(const std::string& layout_code);
std::string variant_display_name(const std::string& layout, const std::string& variant);

// The layout the keyboard page should preselect: `preferred` when the list has
// it, else the system's own name for it where the two differ, else nothing.
// Returns the index into `layouts`, or -1.
int find_layout(const std::vector<std::string>& layouts, const std::string& preferred);

}  // namespace keyboard_catalogue

#pragma once
// Fixed display names of keyboard layouts and of the variants of some layouts.
#include <map>
#include <string_view>

namespace keyboard_catalogue {

const std::map<std::string_view, std::string_view>& layout_names();
// layout code -> (variant code -> name)
const std::map<std::string_view, std::map<std::string_view, std::string_view>>& variant_names();

}  // namespace keyboard_catalogue

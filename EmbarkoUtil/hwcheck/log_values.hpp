#pragma once
// How values read from the hardware-status service are written in the
// check's log lines and on its result screen.
#include <optional>
#include <string>
#include <string_view>

#include "core/json_util.hpp"

namespace hwcheck {

// A string unchanged; an integer in decimal; another number in its shortest
// round-trip form, whole values with ".0"; True/False; None for null; lists
// and objects in the same manner, brackets and braces, text quoted. A list
// or object nested deeper than the JSON reader's bound is written "[...]"
// or "{...}".
std::string render_value(const pellum::ordered_json& v);

// `value` with exactly `decimals` digits after the point, locale-independent.
std::string fixed(double value, int decimals);

// The member's rendering, or `fallback` when the member is absent (a present
// null renders as None). A non-object counts as having no members.
std::string member_text(const pellum::ordered_json& obj, const std::string& key, const std::string& fallback);

// What an outside program answered, or a parser's message quoting it, as a
// log line shows it: its first 300 characters, then its size when cut.
std::string answer_excerpt(std::string_view answer);

// A value that is a finite number within [lo, hi]; nullopt for anything
// else (missing, text, a number out of range), which counts as missing.
std::optional<double> number_in_range(const pellum::ordered_json& v, double lo, double hi);

// The range of a battery's health ratio (1.0 as good as new), and of a
// capacity in mAh; a value outside is no reading.
inline constexpr double kRatioMax = 2.0;
inline constexpr double kCapacityMaxMah = 1e6;

// The JSON kind of a value, for the lines that name an unexpected one.
std::string kind_name(const pellum::ordered_json& v);

}  // namespace hwcheck

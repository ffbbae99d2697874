#pragma once
// CLDR locale data (through ICU) for the language step.
#include <optional>
#include <string>

namespace localedata {

// True when the locale data has the locale or at least its language; ICU
// would otherwise answer silently from its root locale.
bool is_known(const std::string& locale_code);

// The territory's name in the locale's own language, 1 November 2025 in its
// medium date format and 100 in the territory's first current currency.
// Each text stays as given (territory code, "", "") where the data has nothing.
struct Preview {
    std::string country_name;
    std::string date_str;
    std::string currency_str;
};
Preview preview(const std::string& locale_code);

// True when the locale's language is written right to left (Arabic,
// Hebrew, Persian, Urdu ...), from its likely script; false for a code the
// data does not know.
bool is_right_to_left(const std::string& locale_code);

// English display name of a locale, "English (United States)" style; nullopt
// when the data does not know the locale.
std::optional<std::string> english_display_name(const std::string& locale_code);

}  // namespace localedata

#include "pages/language/locale_data.hpp"

#include <memory>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/timezone.h>
#include <unicode/ucurr.h>
#include <unicode/ures.h>
#include <unicode/unistr.h>

#include "pages/language/locale_codes.hpp"

namespace localedata {
namespace {

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// A territory code the data can name: two ASCII letters or three digits.
bool is_region_code(const std::string& t) {
    auto all = [&t](auto pred) {
        for (char c : t)
            if (!pred(c)) return false;
        return true;
    };
    if (t.size() == 2) return all([](char c) { return c >= 'A' && c <= 'Z'; });
    if (t.size() == 3) return all([](char c) { return c >= '0' && c <= '9'; });
    return false;
}

}  // namespace

bool is_known(const std::string& locale_code) {
    icu::Locale loc(locale_code.c_str());
    if (loc.isBogus() || std::string(loc.getLanguage()).empty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* rb = ures_open(nullptr, loc.getName(), &status);
    bool known = U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING;
    if (rb) ures_close(rb);
    return known;
}

Preview preview(const std::string& locale_code) {
    Preview p;
    std::string territory = langcodes::territory_part(locale_code);
    p.country_name = territory;
    if (!is_known(locale_code)) return p;
    icu::Locale loc(locale_code.c_str());

    if (is_region_code(territory)) {
        icu::UnicodeString name;
        icu::Locale("und", territory.c_str()).getDisplayCountry(loc, name);
        if (!name.isEmpty()) p.country_name = utf8(name);
    }

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> df(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, loc));
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), status));
    if (!df || !cal || U_FAILURE(status)) return p;
    // Noon, so no time zone can move the sample date to another day.
    cal->clear();
    cal->set(2025, UCAL_NOVEMBER, 1, 12, 0, 0);
    UDate when = cal->getTime(status);
    if (U_FAILURE(status)) return p;
    df->setTimeZone(*icu::TimeZone::getGMT());
    icu::UnicodeString date;
    df->format(when, date);
    p.date_str = utf8(date);

    if (!is_region_code(territory)) return p;
    // Only the first currency in current use is asked for.
    std::string region_locale = "und_" + territory;
    UChar currency[4] = {};
    status = U_ZERO_ERROR;
    int32_t len = ucurr_forLocaleAndDate(region_locale.c_str(), ucal_getNow(), 1, currency, 4, &status);
    if (U_FAILURE(status) || len != 3) return p;
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> nf(icu::NumberFormat::createCurrencyInstance(loc, status));
    if (!nf || U_FAILURE(status)) return p;
    nf->setCurrency(currency, status);
    if (U_FAILURE(status)) return p;
    icu::UnicodeString amount;
    nf->format(100.0, amount);
    p.currency_str = utf8(amount);
    return p;
}

std::optional<std::string> english_display_name(const std::string& locale_code) {
    if (!is_known(locale_code)) return std::nullopt;
    icu::UnicodeString name;
    icu::Locale(locale_code.c_str()).getDisplayName(icu::Locale("en"), name);
    if (name.isEmpty()) return std::nullopt;
    return utf8(name);
}

}  // namespace localedata

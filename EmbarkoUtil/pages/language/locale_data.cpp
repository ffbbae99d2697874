/*
 * Answers questions about one locale from ICU's data: whether it is known, how it writes a
 * country, a date and an amount, what it is called in English and which way its script runs. The
 * public look-ups pass through is_known before they trust an ICU answer. preview fills its result
 * step by step, so an early return keeps the texts already found. The currency comes from the
 * region's own entries in the supplemental data, read through bundles that close themselves.
 */
#include "pages/language/locale_data.hpp"

#include <memory>
#include <optional>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>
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
    // Upper case is required, and a territory with its modifier still attached, such as RS@latin,
    // fails on length.
    if (t.size() == 2) return all([](char c) { return c >= 'A' && c <= 'Z'; });
    // Three digits admit area codes such as the 419 of es_419.
    if (t.size() == 3) return all([](char c) { return c >= '0' && c <= '9'; });
    return false;
}

// RAII for ICU resource bundles.
struct BundleCloser {
    void operator()(UResourceBundle* b) const { ures_close(b); }
};
using Bundle = std::unique_ptr<UResourceBundle, BundleCloser>;

// Gives `fallback` when the key is absent or is not a pair of integers, so the caller chooses what
// an open start or end means.
UDate read_date(UResourceBundle* entry, const char* key, UDate fallback) {
    UErrorCode status = U_ZERO_ERROR;
    Bundle b(ures_getByKey(entry, key, nullptr, &status));
    int32_t len = 0;
    const int32_t* v = U_SUCCESS(status) ? ures_getIntVector(b.get(), &len, &status) : nullptr;
    if (U_FAILURE(status) || !v || len != 2) return fallback;
    // The date is a 64-bit count of milliseconds split into two 32-bit words, high word first. The
    // low word passes through uint32_t because sign extension would overwrite the high one: {0,
    // -1} must give 4294967295, not -1.
    int64_t ms = (static_cast<int64_t>(v[0]) << 32) | static_cast<uint32_t>(v[1]);
    return static_cast<UDate>(ms);
}

// The first currency that is legal tender in the region on `now`, read from
// the supplemental currency map in its own order. ICU 72's ucurr_* look-ups
// crash on a region whose only entry is not tender (AQ), so the map is read here.
std::optional<icu::UnicodeString> first_current_currency(const std::string& region, UDate now) {
    UErrorCode status = U_ZERO_ERROR;
    Bundle data(ures_openDirect(U_ICUDATA_NAME "-curr", "supplementalData", &status));
    Bundle map(ures_getByKey(data.get(), "CurrencyMap", nullptr, &status));
    Bundle currencies(ures_getByKey(map.get(), region.c_str(), nullptr, &status));
    // One test covers all three look-ups, since ICU calls do nothing once the status holds a
    // failure. The two warnings count as success in ICU but mean the data came from elsewhere, so
    // they are refused as well.
    if (U_FAILURE(status) || status == U_USING_FALLBACK_WARNING || status == U_USING_DEFAULT_WARNING) return std::nullopt;
    for (int32_t i = 0; i < ures_getSize(currencies.get()); ++i) {
        // Each entry has its own status, so an unreadable one is skipped without ending the
        // search.
        UErrorCode st = U_ZERO_ERROR;
        Bundle entry(ures_getByIndex(currencies.get(), i, nullptr, &st));
        if (U_FAILURE(st)) continue;
        int32_t len = 0;
        const UChar* id = ures_getStringByKey(entry.get(), "id", &len, &st);
        if (U_FAILURE(st) || len != 3) continue;
        // Kept apart from `st` because a missing "tender" key is no error: the entry then counts
        // as legal tender.
        UErrorCode tender_status = U_ZERO_ERROR;
        int32_t tlen = 0;
        const UChar* tender = ures_getStringByKey(entry.get(), "tender", &tlen, &tender_status);
        if (U_SUCCESS(tender_status) && icu::UnicodeString(tender, tlen) == icu::UnicodeString(u"false")) continue;
        // The start is included and the end is not. An entry without "from" has always been valid,
        // and one without "to" still is.
        if (read_date(entry.get(), "from", -1e300) <= now && now < read_date(entry.get(), "to", 1e300))
            return icu::UnicodeString(id, len);
    }
    return std::nullopt;
}

}  // namespace

bool is_known(const std::string& locale_code) {
    icu::Locale loc(locale_code.c_str());
    if (loc.isBogus() || std::string(loc.getLanguage()).empty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* rb = ures_open(nullptr, loc.getName(), &status);
    // A fallback warning is accepted, because a parent such as the bare language then supplied the
    // data. The default warning means that neither the locale nor its language was found.
    bool known = U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING;
    if (rb) ures_close(rb);
    return known;
}

Preview preview(const std::string& locale_code) {
    Preview p;
    std::string territory = langcodes::territory_part(locale_code);
    // Set before the checks, so an unknown locale still has its territory code to show.
    p.country_name = territory;
    if (!is_known(locale_code)) return p;
    icu::Locale loc(locale_code.c_str());

    if (is_region_code(territory)) {
        icu::UnicodeString name;
        // The region is named in the language of `loc`: de_AT gives Österreich. "und" stands in
        // for the language, which plays no part in the country's name.
        icu::Locale("und", territory.c_str()).getDisplayCountry(loc, name);
        if (!name.isEmpty()) p.country_name = utf8(name);
    }

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> df(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, loc));
    // The calendar takes ownership of the zone it is given, while getGMT's zone belongs to ICU,
    // hence the clone.
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), status));
    if (!df || !cal || U_FAILURE(status)) return p;
    // Noon, so no time zone can move the sample date to another day.
    cal->clear();
    cal->set(2025, UCAL_NOVEMBER, 1, 12, 0, 0);
    UDate when = cal->getTime(status);
    if (U_FAILURE(status)) return p;
    // The formatter would otherwise use the system's time zone; at UTC+13, noon GMT is already
    // 01:00 on 2 November.
    df->setTimeZone(*icu::TimeZone::getGMT());
    icu::UnicodeString date;
    df->format(when, date);
    p.date_str = utf8(date);

    if (!is_region_code(territory)) return p;
    std::optional<icu::UnicodeString> currency = first_current_currency(territory, ucal_getNow());
    if (!currency) return p;
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> nf(icu::NumberFormat::createCurrencyInstance(loc, status));
    if (!nf || U_FAILURE(status)) return p;
    // Replaces the currency the format chose from the locale with the region's current one. The
    // call needs a NUL-terminated code, which getTerminatedBuffer provides.
    nf->setCurrency(currency->getTerminatedBuffer(), status);
    if (U_FAILURE(status)) return p;
    icu::UnicodeString amount;
    nf->format(100.0, amount);
    p.currency_str = utf8(amount);
    return p;
}

std::optional<std::string> english_display_name(const std::string& locale_code) {
    if (!is_known(locale_code)) return std::nullopt;
    icu::UnicodeString name;
    // The name is in English whatever language the process runs in: de_AT gives "German
    // (Austria)".
    icu::Locale(locale_code.c_str()).getDisplayName(icu::Locale("en"), name);
    if (name.isEmpty()) return std::nullopt;
    return utf8(name);
}

bool is_right_to_left(const std::string& locale_code) {
    if (!is_known(locale_code)) return false;
    return icu::Locale(locale_code.c_str()).isRightToLeft();
}

}  // namespace localedata

// The language catalogue and the queries of the language step.
#include <algorithm>
#include <chrono>

#include <glib.h>

#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "pages/language/early_answers.hpp"
#include "pages/language/language_step.hpp"
#include "pages/language/locale_codes.hpp"
#include "pages/language/locale_data.hpp"

using namespace std::chrono_literals;

namespace {

// The language's own name, by language-pack code.
const std::map<std::string, std::string>& native_names() {
    // Built on the first call and shared afterwards. A code without an entry still gets a row:
    // get_all_languages shows it in upper case, so "hsb" is listed as "HSB".
    static const std::map<std::string, std::string> names = {
        {"en", "English"}, {"tr", "Türkçe"}, {"de", "Deutsch"}, {"fr", "Français"}, {"es", "Español"},
        {"it", "Italiano"}, {"pt", "Português"}, {"ru", "Русский"}, {"ja", "日本語"}, {"ko", "한국어"},
        {"zh-hans", "中文（简体）"}, {"zh-hant", "中文（繁體）"}, {"ar", "العربية"}, {"hi", "हिन्दी"},
        {"pl", "Polski"}, {"nl", "Nederlands"}, {"sv", "Svenska"}, {"nb", "Norsk Bokmål"}, {"nn", "Norsk Nynorsk"},
        {"da", "Dansk"}, {"fi", "Suomi"}, {"cs", "Čeština"}, {"hu", "Magyar"}, {"ro", "Română"},
        {"el", "Ελληνικά"}, {"bg", "Български"}, {"uk", "Українська"}, {"he", "עברית"}, {"fa", "فارسی"},
        {"th", "ไทย"}, {"vi", "Tiếng Việt"}, {"ca", "Català"}, {"eu", "Euskara"}, {"gl", "Galego"},
        {"sr", "Српски"}, {"hr", "Hrvatski"}, {"sl", "Slovenščina"}, {"sk", "Slovenčina"}, {"lt", "Lietuvių"},
        {"lv", "Latviešu"}, {"et", "Eesti"}, {"is", "Íslenska"}, {"ga", "Gaeilge"}, {"cy", "Cymraeg"},
        {"af", "Afrikaans"}, {"sq", "Shqip"}, {"am", "አማርኛ"}, {"hy", "Հայերեն"}, {"az", "Azərbaycan"},
        {"be", "Беларуская"}, {"bn", "বাংলা"}, {"bs", "Bosanski"}, {"my", "မြန်မာ"}, {"ka", "ქართული"},
        {"gu", "ગુજરાતી"}, {"kn", "ಕನ್ನಡ"}, {"kk", "Қазақ"}, {"km", "ខ្មែរ"}, {"mk", "Македонски"},
        {"ml", "മലയാളം"}, {"mr", "मराठी"}, {"ne", "नेपाली"}, {"or", "ଓଡ଼ିଆ"}, {"pa", "ਪੰਜਾਬੀ"},
        {"si", "සිංහල"}, {"ta", "தமிழ்"}, {"te", "తెలుగు"}, {"ur", "اردو"}, {"uz", "Oʻzbek"},
        {"mn", "Монгол"}, {"lo", "ລາວ"}, {"sw", "Kiswahili"}, {"kab", "Taqbaylit"}, {"ast", "Asturianu"},
        {"fur", "Furlan"}, {"oc", "Occitan"}, {"gd", "Gàidhlig"}, {"eo", "Esperanto"}, {"ia", "Interlingua"},
        {"br", "Brezhoneg"}, {"an", "Aragonés"}, {"szl", "Ślůnsko"}, {"crh", "Qırımtatarca"}, {"ckb", "کوردی"},
        {"nds", "Plattdüütsch"}, {"tg", "Тоҷикӣ"}, {"ug", "ئۇيغۇرچە"}, {"tp", "Toki Pona"},
    };
    return names;
}

// Used only when the package search yields no code. Each of these has an entry in native_names, so
// none of them is shown as a bare code.
const std::set<std::string>& fallback_codes() {
    static const std::set<std::string> codes = {"ar", "de", "en", "es", "fr", "it", "ja",
                                                "ko", "pt", "ru", "tr", "zh-hans", "zh-hant"};
    return codes;
}

// The length is passed on, so the check covers the whole string and a NUL byte inside it makes it
// fail; empty text passes.
bool is_utf8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

// The argument vector is also the key under which early_answers keeps a pending run. Starting and
// taking must both use these constants, or the early answer is not found and the command runs a
// second time.
const std::vector<std::string> kPackSearch = {"apt-cache", "search", "^language-pack-"};
const std::vector<std::string> kLocaleList = {"locale", "-a"};

// Far more than any package index or locale list holds; a command that
// prints more fails like one that cannot be read.
constexpr size_t kMaxPackSearchOutput = size_t{32} << 20;
constexpr size_t kMaxLocaleListOutput = size_t{4} << 20;

// The page lists at most this many languages (in its order); more rows
// would keep the window from showing for minutes.
constexpr size_t kMaxLanguages = 1000;

// Shared by the early run and the direct one, so both have the same time-out and output limit.
// When take_or_run finds a pending run, the options given to it are unused and those from the
// start apply.
pellum::RunOptions pack_search_options(std::vector<std::string> env = {}) {
    pellum::RunOptions opts;
    opts.timeout = 10s;
    opts.max_output = kMaxPackSearchOutput;
    opts.env = std::move(env);
    return opts;
}

pellum::RunOptions locale_list_options(std::vector<std::string> env = {}) {
    pellum::RunOptions opts;
    // It answers in milliseconds; one that hangs counts as a failed listing.
    opts.timeout = 5s;
    opts.max_output = kMaxLocaleListOutput;
    opts.env = std::move(env);
    return opts;
}

// What `locale -a` gave, or "" when it cannot be had; its failures are silent.
std::string locales_text(const pellum::RunResult& r) {
    // Empty text stands for a failed listing as well as for an empty one; the callers then find no
    // language installed.
    if (!r.ok() || !is_utf8(r.out)) return {};
    return r.out;
}

// Runs the command on the calling thread, which can wait up to the 5 second time-out, and bypasses
// early_answers.
std::string generated_locales_text() { return locales_text(pellum::run(kLocaleList, locale_list_options())); }

// Compares only the language parts, so a generated locale of the same language counts even if its
// territory differs from the one asked for.
bool language_installed_in(const std::string& lang_code, const std::string& locales) {
    std::string want = langcodes::language_part(lang_code);
    for (const std::string& line : pellum::split_lines(locales))
        if (langcodes::language_part(line) == want && !line.empty()) return true;
    return false;
}

}  // namespace

// Handed to fallback_locale by on_language_next when get_supported_locales_for_lang finds no
// locale for the chosen language.
const std::map<std::string, std::string> LanguageStep::_LANG_LOCALE_FALLBACKS = {
    {"kab", "kab_DZ"}, {"ast", "ast_ES"}, {"fur", "fur_IT"}, {"oc", "oc_FR"},  {"nds", "nds_DE"}, {"szl", "szl_PL"},
    {"crh", "crh_UA"}, {"ckb", "ckb_IQ"}, {"hsb", "hsb_DE"}, {"gd", "gd_GB"}, {"cy", "cy_GB"},   {"ga", "ga_IE"},
};

// The group decides first, then the code: "tr" gives {0, "tr"}, "zh-hans" gives {1, "zh-hans"} and
// "tp" gives {2, "tp"}, so hyphenated codes follow the plain ones and "tp" comes last.
std::pair<int, std::string> LanguageStep::_sort_key(const std::string& code) {
    int group = code == "tp" ? 2 : code.find('-') != std::string::npos ? 1 : 0;
    return {group, code};
}

// Saves waiting only when called before get_all_languages, which takes both results. The
// environment is passed in because these runs start before the wizard has switched its own.
void LanguageStep::start_early_queries(const std::vector<std::string>& env) {
    early_answers::start(kPackSearch, pack_search_options(env));
    early_answers::start(kLocaleList, locale_list_options(env));
}

// Collects the codes first, then marks the installed ones from the locale list, then sorts, caps
// and names them. It blocks while either command is still running, and since each early run is
// taken once, a later call runs both commands again.
std::vector<LanguageStep::LanguageEntry> LanguageStep::get_all_languages() {
    std::set<std::string> codes;
    pellum::RunResult r = early_answers::take_or_run(kPackSearch, pack_search_options());
    std::string error;
    if (r.incomplete()) error = r.failure_text("apt-cache");
    else if (!is_utf8(r.out)) error = "'utf-8' codec can't decode the output of apt-cache";
    if (!error.empty()) pellum::log_line("Error fetching language packs: " + error);
    else codes = langcodes::language_pack_codes(r.out);
    // A system without language-pack packages (Debian itself) must still offer
    // a choice, or the wizard could never leave its first page.
    if (codes.empty()) codes = fallback_codes();

    // Nothing installs a locale before the first choice is complete: the
    // choice reads the same answer.
    choice_locales_ = locales_text(early_answers::take_or_run(kLocaleList, locale_list_options()));
    // Read from the stored answer, so the installed marks in the list and the later check in
    // _complete_lang_selection rest on the same listing.
    std::set<std::string> installed = langcodes::installed_languages(*choice_locales_);

    std::vector<std::pair<int, std::string>> order;
    order.reserve(codes.size());
    for (const auto& code : codes) order.push_back(_sort_key(code));
    std::sort(order.begin(), order.end());
    // The cut comes after sorting, so what is dropped is the end of the page's order: with 1200
    // codes the last 200 go, "tp" among them if present.
    if (order.size() > kMaxLanguages) {
        pellum::log_line("Listing the first " + std::to_string(kMaxLanguages) + " of " + std::to_string(order.size()) +
                         " language packs");
        order.resize(kMaxLanguages);
    }
    std::vector<LanguageEntry> out;
    out.reserve(order.size());
    for (const auto& [group, code] : order) {
        auto it = native_names().find(code);
        out.push_back({code, it != native_names().end() ? it->second : pellum::ascii_upper(code), installed.count(code) > 0});
    }
    return out;
}

// Asks for the locale list afresh on each call, so it sees locales generated since the page was
// built, unlike is_installed_for_choice.
bool LanguageStep::is_language_installed(const std::string& lang_code) {
    return language_installed_in(lang_code, generated_locales_text());
}

// A failed listing is stored as empty text and still counts as an answer, so it is not asked again
// until _complete_lang_selection resets it. That reset also ends the life of the text referred to
// here; don't keep the reference across it.
const std::string& LanguageStep::locales_for_choice() {
    if (!choice_locales_) choice_locales_ = generated_locales_text();
    return *choice_locales_;
}

// Has to be asked before choice_locales_ is reset to share the page's listing; afterwards it runs
// the command again.
bool LanguageStep::is_installed_for_choice(const std::string& lang_code) {
    return language_installed_in(lang_code, locales_for_choice());
}

// A partial translation counts as supported too: "base" and "base_incomplete" both give true.
bool LanguageStep::is_language_supported(const std::string& lang_code) { return check_translation_status(lang_code) != "none"; }

// The single entry for "tp" makes on_language_next skip the variant page, as one locale leaves
// nothing to choose. An empty result is allowed and sends the caller to the fallback table.
std::vector<std::string> LanguageStep::get_supported_locales_for_lang(const std::string& apt_code) {
    if (apt_code == "tp") return {"tp_TP"};
    return langcodes::read_supported_locales("/usr/share/i18n/SUPPORTED", apt_code);
}

LanguageStep::LocalePreview LanguageStep::_locale_preview(const std::string& locale_code) {
    return localedata::preview(locale_code);
}

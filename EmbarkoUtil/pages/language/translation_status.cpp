// How well the wizard's own translation files in "locales" cover a locale.
#include <algorithm>
#include <dirent.h>
#include <optional>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "pages/language/language_step.hpp"
#include "pages/language/locale_codes.hpp"
#include "pages/language/locale_data.hpp"

namespace {

const char* const kDir = "locales";

// Translation files of the locale's language (xx.json and xx_*.json), sorted
// by code point, so the bare language file comes before its regional ones.
std::vector<std::string> base_files(const std::string& locale_code) {
    std::vector<std::string> names;
    std::string lang = langcodes::language_part(locale_code);
    DIR* d = ::opendir(kDir);
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (!pellum::ends_with(n, ".json")) continue;
        if (pellum::starts_with(n, lang + "_") || n == lang + ".json") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Far beyond any translation; the component reads no more either.
constexpr std::size_t kTranslationBound = 16 << 20;

// Number of top-level entries of a translation file the component can use:
// a JSON object. A file that cannot be read (no access, past the bound, not
// UTF-8, not JSON, no object) gives nullopt: it counts as missing, since
// the component falls back to English for it.
std::optional<size_t> entry_count(const std::string& path) {
    try {
        std::optional<std::string> text = pellum::read_file(path, kTranslationBound);
        if (!text) return std::nullopt;
        auto j = nlohmann::json::parse(*text);  // rejects invalid UTF-8 too
        if (!j.is_object()) return std::nullopt;
        return j.size();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct BaseFile {
    std::string name;
    size_t entries;
};

// The first base file, in sorted order, that can be read: the one the
// component falls back on, which both the status and the notice name.
std::optional<BaseFile> first_readable_base(const std::string& locale_code) {
    for (const std::string& name : base_files(locale_code))
        if (auto n = entry_count(std::string(kDir) + "/" + name)) return BaseFile{name, *n};
    return std::nullopt;
}

}  // namespace

std::string LanguageStep::check_translation_status(const std::string& locale_code) {
    if (entry_count(std::string(kDir) + "/" + locale_code + ".json")) return "full";
    std::optional<BaseFile> base = first_readable_base(locale_code);
    if (!base) return "none";
    const std::string reference = std::string(kDir) + "/en_US.json";
    if (!exists(reference)) return "base";
    std::optional<size_t> ref = entry_count(reference);
    if (!ref) return "base";
    return static_cast<double>(*ref) * 0.8 > static_cast<double>(base->entries) ? "base_incomplete" : "base";
}

std::string LanguageStep::_get_fallback_locale_display(const std::string& locale_code) {
    std::optional<BaseFile> base = first_readable_base(locale_code);
    if (!base) return "English (United States)";
    std::string code = base->name;
    for (size_t p; (p = code.find(".json")) != std::string::npos;) code.erase(p, 5);
    return localedata::english_display_name(code).value_or(code);
}

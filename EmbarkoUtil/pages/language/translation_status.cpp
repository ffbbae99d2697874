// How well the wizard's own translation files in "locales" cover a locale.
#include <algorithm>
#include <dirent.h>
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

// Number of top-level entries; throws when the file cannot be read, is not
// JSON or has no entries to count.
size_t entry_count(const std::string& path) {
    std::optional<std::string> text = pellum::read_file(path);
    if (!text) throw std::runtime_error("missing");
    auto j = nlohmann::json::parse(*text);  // rejects invalid UTF-8 too
    if (!j.is_object() && !j.is_array()) throw std::runtime_error("no entries");
    return j.size();
}

}  // namespace

std::string LanguageStep::check_translation_status(const std::string& locale_code) {
    if (exists(std::string(kDir) + "/" + locale_code + ".json")) return "full";
    std::vector<std::string> files = base_files(locale_code);
    if (files.empty()) return "none";
    // The same file the notice names as the fallback: the first in sorted order.
    try {
        size_t base = entry_count(std::string(kDir) + "/" + files.front());
        std::string reference = std::string(kDir) + "/en_US.json";
        if (!exists(reference)) return "base";
        size_t ref = entry_count(reference);
        return static_cast<double>(ref) * 0.8 > static_cast<double>(base) ? "base_incomplete" : "base";
    } catch (const std::exception&) {
        return "base";
    }
}

std::string LanguageStep::_get_fallback_locale_display(const std::string& locale_code) {
    std::vector<std::string> files = base_files(locale_code);
    if (files.empty()) return "English (United States)";
    std::string code = files.front();
    for (size_t p; (p = code.find(".json")) != std::string::npos;) code.erase(p, 5);
    return localedata::english_display_name(code).value_or(code);
}

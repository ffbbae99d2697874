/*
 * Cuts locale codes into parts and turns command output and file text into sets or lists of codes,
 * keeping no state between calls. Two kinds of code meet here: system locale names such as zh_TW,
 * and language-list codes such as zh-hant. list_code_for_locale leads from the first kind to the
 * second, and fallback_locale leads back. read_supported_locales puts file reading and an encoding
 * check in front of supported_locales, and reports failures in the log.
 */
#include "pages/language/locale_codes.hpp"

#include <charconv>

#include <glib.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace langcodes {

using pellum::starts_with;

std::string language_part(std::string_view code) { return std::string(code.substr(0, code.find_first_of("_.@"))); }

// A codeset stays attached as well: tr_TR.UTF-8 gives TR.UTF-8. A caller that needs the bare
// territory has to cut it, as plain_territory does.
std::string territory_part(std::string_view code) {
    size_t us = code.find('_');
    if (us == std::string_view::npos) return {};
    std::string_view rest = code.substr(us + 1);
    return std::string(rest.substr(0, rest.find('_')));
}

// Expects a code without a codeset, since nothing is stripped first.
std::string with_utf8(std::string_view code) {
    size_t at = code.find('@');
    if (at == std::string_view::npos) return std::string(code) + ".UTF-8";
    return std::string(code.substr(0, at)) + ".UTF-8" + std::string(code.substr(at));
}

namespace {
// Territory of a locale name, without codeset or modifier.
std::string plain_territory(std::string_view locale) {
    // Cutting at "." also drops a modifier behind the codeset (sr_RS.UTF-8@latin -> RS); the cut
    // at "@" below serves names without a codeset (sr_RS@latin -> RS@latin -> RS).
    std::string t = territory_part(locale.substr(0, locale.find('.')));
    return t.substr(0, t.find('@'));
}
}  // namespace

std::string list_code_for_locale(std::string_view locale) {
    std::string lang = language_part(locale);
    if (lang != "zh") return lang;
    std::string terr = plain_territory(locale);
    if (terr == "CN" || terr == "SG") return "zh-hans";
    if (terr == "TW" || terr == "HK") return "zh-hant";
    // Chinese with another territory, or with none, stays plain "zh".
    return lang;
}

std::string fallback_locale(const std::string& apt_code, const std::map<std::string, std::string>& table) {
    auto it = table.find(apt_code);
    if (it != table.end()) return it->second;
    // Both scripts must be answered before the general rule, which would cut them to "zh" and give
    // zh_ZH.
    if (apt_code == "zh-hans") return "zh_CN";
    if (apt_code == "zh-hant") return "zh_TW";
    std::string lang = apt_code.substr(0, apt_code.find('-'));
    return lang + "_" + pellum::ascii_upper(lang);
}

namespace {
// `what` must not be empty: an empty string is found at every pass and the loop would not end.
void erase_all(std::string& s, std::string_view what) {
    for (size_t p; (p = s.find(what)) != std::string::npos;) s.erase(p, what.size());
}
}  // namespace

std::set<std::string> language_pack_codes(std::string_view apt_output) {
    std::set<std::string> codes;
    for (const std::string& line : pellum::split_lines(apt_output)) {
        if (!starts_with(line, "language-pack-")) continue;
        std::string code = line.substr(0, line.find_first_of(" \t\v\f"));
        // The plain and the -base package of a language give the same code, and the set keeps one.
        // language-pack-gnome-de-base becomes gnome-de here, which the prefix test below then
        // drops.
        erase_all(code, "language-pack-");
        erase_all(code, "-base");
        if (code.empty() || starts_with(code, "gnome-") || starts_with(code, "kde-")) continue;
        codes.insert(code);
    }
    return codes;
}

std::set<std::string> installed_languages(std::string_view locale_output) {
    std::set<std::string> langs;
    for (const std::string& raw : pellum::split_lines(locale_output)) {
        std::string_view line = pellum::trim(raw);
        if (line.empty() || line == "C" || line == "C.utf8" || line == "POSIX") continue;
        langs.insert(language_part(line));
        // zh_TW.utf8 adds both zh and zh-hant, so a look-up of either succeeds. For other
        // languages the two codes are equal and nothing is added.
        std::string script = list_code_for_locale(line);
        if (script != language_part(line)) langs.insert(script);
    }
    return langs;
}

std::set<std::string> installed_locale_keys(std::string_view locale_output) {
    std::set<std::string> keys;
    for (const std::string& raw : pellum::split_lines(locale_output)) {
        // Lower-casing comes first because the two codeset spellings below are matched in lower
        // case. Only the codeset is cut, so sr_RS.utf8@latin keeps its modifier as sr_rs@latin.
        std::string key = pellum::ascii_lower(pellum::trim(raw));
        erase_all(key, ".utf-8");
        erase_all(key, ".utf8");
        keys.insert(key);
    }
    return keys;
}

std::vector<std::string> supported_locales(std::string_view supported_text, const std::string& apt_code) {
    auto keep = [&apt_code](const std::string& code) {
        if (apt_code == "zh-hans") return code == "zh_CN" || code == "zh_SG";
        if (apt_code == "zh-hant") return code == "zh_TW" || code == "zh_HK";
        // The added "_" ends the language part, so "as" does not take ast_ES. The Chinese list
        // codes never begin a locale name and need their territories spelt out above.
        return starts_with(code, apt_code + "_");
    };
    std::vector<std::string> out;
    for (const std::string& raw : pellum::split_lines(supported_text)) {
        std::string_view line = pellum::trim(raw);
        size_t end1 = line.find_first_of(" \t\v\f\r\n");
        if (end1 == std::string_view::npos) continue;
        std::string_view rest = pellum::trim(line.substr(end1));
        // The charset is taken from the second word because a name need not show it: "tr_TR
        // ISO-8859-9" is dropped, while "sr_RS@latin UTF-8" stays.
        std::string_view charset = rest.substr(0, rest.find_first_of(" \t\v\f\r\n"));
        if (charset.find("UTF-8") == std::string_view::npos) continue;
        // Ends at the first word or at its codeset, whichever comes first: "tr_TR.UTF-8 UTF-8"
        // gives tr_TR, and a name without a dot is kept whole.
        std::string code(line.substr(0, std::min(end1, line.find('.'))));
        if (code.find('_') == std::string::npos) continue;
        if (keep(code)) out.push_back(code);
    }
    return out;
}

std::vector<std::string> read_supported_locales(const std::string& path, const std::string& apt_code) {
    const std::string prefix = "[OOBE] SUPPORTED parse error: ";
    std::string text;
    try {
        std::optional<std::string> content = pellum::read_file(path);
        if (!content) {
            pellum::log_line(prefix + "[Errno 2] No such file or directory: '" + path + "'");
            return {};
        }
        text = std::move(*content);
    } catch (const std::exception& e) {
        pellum::log_line(prefix + e.what());
        return {};
    }
    const gchar* bad = nullptr;
    // On failure `bad` points at the first byte that is not valid; a NUL byte counts as invalid
    // too, since the length is given.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &bad)) return supported_locales(text, apt_code);
    // Keep the whole lines before the undecodable byte, as a line-wise reader would.
    size_t upto = static_cast<size_t>(bad - text.data());
    // With upto at 0 the subtraction would wrap round and search the whole text, hence the test.
    // If the bad byte is at 25 and the last break before it at 17, the first 18 bytes are parsed;
    // without a break nothing is.
    size_t last_break = upto == 0 ? std::string::npos : text.find_last_of("\r\n", upto - 1);
    std::vector<std::string> codes =
        supported_locales(last_break == std::string::npos ? std::string() : text.substr(0, last_break + 1), apt_code);
    char num[24];
    char* end = std::to_chars(num, num + sizeof num, upto).ptr;
    pellum::log_line(prefix + "'utf-8' codec can't decode byte in position " + std::string(num, end) +
                     ": invalid UTF-8");
    return codes;
}

}  // namespace langcodes

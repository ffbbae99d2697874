#pragma once
// Pure text rules of the language step: locale-code parts, and the parsing of
// what apt-cache, `locale -a` and the supported-locales list print.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace langcodes {

// The language of a locale code: the text before its first "_", "." or "@"
// (tr_TR.UTF-8 -> tr, sr@latin -> sr). Matching always compares this part
// exactly, so "ast" never counts as "as".
std::string language_part(std::string_view code);
// The text after the first "_" up to the next "_" or the end; a modifier stays
// attached (sr_RS@latin -> RS@latin). Empty when the code has no "_".
std::string territory_part(std::string_view code);
// The locale name with the UTF-8 codeset: tr_TR -> tr_TR.UTF-8, and the
// codeset goes before a modifier: sr_RS@latin -> sr_RS.UTF-8@latin.
std::string with_utf8(std::string_view code);
// The language-list code a system locale selects: its language part, with
// Chinese split by script (zh_CN/zh_SG -> zh-hans, zh_TW/zh_HK -> zh-hant).
std::string list_code_for_locale(std::string_view locale);

// The locale for a language-list code the system lists no UTF-8 locale of:
// the table's entry, zh_CN / zh_TW for the two Chinese scripts, else the
// language doubled (eo -> eo_EO); a script or variant suffix after "-" is
// never made part of a locale name.
std::string fallback_locale(const std::string& apt_code, const std::map<std::string, std::string>& table);

// Language-pack codes from `apt-cache search ^language-pack-`: lines that start
// with "language-pack-", first word, "language-pack-" and "-base" removed;
// empty, gnome- and kde- codes dropped.
std::set<std::string> language_pack_codes(std::string_view apt_output);
// Languages that `locale -a` lists as generated, plus zh-hans/zh-hant by territory.
std::set<std::string> installed_languages(std::string_view locale_output);
// `locale -a` lines normalised for exact locale tests: trimmed, lower-cased,
// ".utf-8" and ".utf8" removed (tr_TR.utf8 -> tr_tr).
std::set<std::string> installed_locale_keys(std::string_view locale_output);
// UTF-8 locale codes of one language-list code from the supported-locales
// list, in file order.
std::vector<std::string> supported_locales(std::string_view supported_text, const std::string& apt_code);
// The same, read from the file at `path`. A file that cannot be read, or that
// stops being valid UTF-8, prints "[OOBE] SUPPORTED parse error: " and the
// error, and gives what was read before the failure.
std::vector<std::string> read_supported_locales(const std::string& path, const std::string& apt_code);

}  // namespace langcodes

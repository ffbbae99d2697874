#pragma once
// Locale-independent text helpers. GTK switches the process to the user's
// locale, so identifiers are never case-mapped through <cctype> or std::locale.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pellum {

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// Strips ASCII whitespace (space, \t, \n, \v, \f, \r) from both ends.
std::string_view trim(std::string_view s);
std::vector<std::string> split_lines(std::string_view s);  // on \n, \r\n and \r
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// The first `max_chars` characters of UTF-8 text (a character being a byte
// and up to three continuation bytes after it), so a cut there never splits
// one and never keeps more than four bytes a character.
std::string_view utf8_prefix(std::string_view s, std::size_t max_chars);

// A value from outside as a log line shows it: at most its first
// `max_chars` characters (quoted as render_quoted does when `quoted`), and,
// when it was cut, "... (cut, N bytes in all)" after them.
std::string log_excerpt(std::string_view value, std::size_t max_chars, bool quoted);

// Debian's rule for a package name: lower-case letters, digits, '+', '-'
// and '.', at least two characters, starting with a letter or digit. A name
// that passes holds nothing a shell would read specially, quotes included.
bool is_debian_package_name(std::string_view name);

// Fills "{name}" fields of a translated template. "{{" and "}}" stand for
// literal braces. A field that is unknown or malformed is left as it stands,
// so a broken translation never breaks the page.
std::string fill_placeholders(std::string_view tmpl, const std::map<std::string, std::string>& values);

// Renders values for log lines the way the system always has: booleans as
// True/False, lists as ['a', 'b'], text quoted with single quotes.
std::string render_bool(bool b);
std::string render_quoted(std::string_view s);
std::string render_list(const std::vector<std::string>& items);

}  // namespace pellum

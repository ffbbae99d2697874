/*
 * Works on raw bytes and keeps no state between calls. The functions that return a string_view,
 * trim and utf8_prefix, point into the caller's text, which must outlive the result; the others
 * that yield text return fresh strings. Log rendering is layered: log_excerpt cuts with
 * utf8_prefix and then quotes with render_quoted, which render_list also applies to each item.
 */
#include "text.hpp"

#include <algorithm>

namespace pellum {

// Bytes outside A to Z pass unchanged, so UTF-8 sequences stay intact and the length never
// changes.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string_view trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// A line end closes a line rather than opening one: "a\n\nb\n" gives "a", "" and "b", with no
// empty entry at the end, and empty text gives no lines.
std::vector<std::string> split_lines(std::string_view s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' || s[i] == '\r') {
            out.emplace_back(s.substr(start, i - start));
            // Steps over the \n of a \r\n pair, which would otherwise count as a second, empty
            // line.
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < s.size()) out.emplace_back(s.substr(start));
    return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size check comes first because the subtraction would wrap round for a text shorter than the
// suffix.
bool ends_with(std::string_view s, std::string_view x) {
    return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

// One pass from left to right. Inserted values are not scanned again, so a value that itself holds
// "{name}" comes out literally.
std::string fill_placeholders(std::string_view t, const std::map<std::string, std::string>& values) {
    std::string out;
    out.reserve(t.size());
    size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        // Doubled braces are tested before fields, so "{{name}}" becomes "{name}" and is not
        // looked up.
        if (c == '{' && i + 1 < t.size() && t[i + 1] == '{') {
            out += '{';
            i += 2;
        } else if (c == '}' && i + 1 < t.size() && t[i + 1] == '}') {
            out += '}';
            i += 2;
        } else if (c == '{') {
            size_t close = t.find('}', i + 1);
            size_t reopen = t.find('{', i + 1);
            // With another '{' before the next '}', only this brace is copied. In "{a {b}" the
            // first brace stays as text and {b} is still filled.
            if (close == std::string_view::npos || (reopen != std::string_view::npos && reopen < close)) {
                out += c;  // malformed: keep as it stands
                ++i;
                continue;
            }
            std::string name(t.substr(i + 1, close - i - 1));
            auto it = values.find(name);
            if (it != values.end()) out += it->second;
            else out.append(t.substr(i, close - i + 1));
            i = close + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::string render_bool(bool b) { return b ? "True" : "False"; }

std::string render_quoted(std::string_view s) {
    // Double quotes are used only when they spare an escape: it's becomes "it's", while a text
    // with both kinds of quote keeps single quotes outside and has its single quotes escaped.
    const bool use_double = s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos;
    const char q = use_double ? '"' : '\'';
    std::string out(1, q);
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c == q) {
                    out += '\\';
                    out += c;
                } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    static const char* hex = "0123456789abcdef";
                    // Other control bytes become two hex digits, ESC giving \x1b, so they can't
                    // break up the log line. Bytes from 0x80 up are copied, which keeps UTF-8
                    // readable.
                    out += "\\x";
                    out += hex[(static_cast<unsigned char>(c) >> 4) & 0xf];
                    out += hex[static_cast<unsigned char>(c) & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += q;
    return out;
}

std::string render_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += render_quoted(items[i]);
    }
    out += "]";
    return out;
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_chars) {
    std::size_t end = 0;
    for (std::size_t chars = 0; end < s.size() && chars < max_chars; ++chars) {
        // A character is at most four bytes: a longer run of continuation
        // bytes counts as more characters, so the cut bounds the bytes too.
        const std::size_t last = std::min(s.size(), end + 4);
        // The first byte is taken whatever it is, so the loop advances even on a stray
        // continuation byte. For "é!" and a limit of 1, end moves to 1, then over the continuation
        // byte to 2.
        ++end;
        while (end < last && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
    }
    return s.substr(0, end);
}

std::string log_excerpt(std::string_view value, std::size_t max_chars, bool quoted) {
    const std::string_view kept = utf8_prefix(value, max_chars);
    std::string out = quoted ? render_quoted(kept) : std::string(kept);
    // The limit counts characters but the note gives bytes: ten letters cut at 4 give four letters
    // and "... (cut, 10 bytes in all)". The note stands outside the quotes.
    if (kept.size() != value.size()) out += "... (cut, " + std::to_string(value.size()) + " bytes in all)";
    return out;
}

bool is_debian_package_name(std::string_view name) {
    if (name.size() < 2) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(name[0])) return false;
    for (char c : name)
        if (!alnum(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

}  // namespace pellum

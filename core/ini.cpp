/*
 * Reads INI text into ordered sections, expands %(name)s references on request and writes the
 * sections back as text. LineScanner::next classifies one line at a time, and parse turns those
 * lines into entries, joining continuation lines into one value. Values are stored as written; get
 * and items expand them at each call, looking first in the section and then in DEFAULT. Sections
 * and entries sit in lists that keep their order, each with an index from name to position that
 * must change together with its list.
 */
#include "ini.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/ustring.h>

#include "text.hpp"

namespace pellum {
namespace {

// The value asked for is level 1, so "a = %(a)s" stops with an error on reaching level 11 instead
// of recursing for ever.
constexpr int max_expansion_depth = 10;
// The bytes of an expanded value plus the references it follows (one to an
// empty value costs no byte, but its lookup all the same), unless the value
// as written is longer.
constexpr size_t max_expansion_size = size_t{1} << 20;

bool is_cont(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

std::string line_label(size_t lineno) { return "line " + std::to_string(lineno); }

}  // namespace

// ---- text rules ---------------------------------------------------------

int Ini::utf8_sequence(std::string_view s) {
    // Returns the length of the character that starts `s`, or a negative number when it is
    // malformed or cut short. The size of a negative result is the count of bytes before the
    // break, at least 1: E2 82 41 gives -2. `s` must not be empty, since the first byte is read
    // unchecked.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    const unsigned char b0 = p[0];
    if (b0 < 0x80) return 1;
    // 80 to BF cannot start a character, and C0 and C1 could only start overlong forms of ASCII.
    if (b0 < 0xC2) return -1;
    if (b0 < 0xE0) return n >= 2 && is_cont(p[1]) ? 2 : -1;
    // The second byte has a narrower range after four lead bytes: E0 and F0 would otherwise allow
    // overlong forms, ED the surrogates, and F4 code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    int len;
    if (b0 < 0xF0) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 < 0xF5) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    if (n < 2 || p[1] < lo || p[1] > hi) return -1;
    for (int i = 2; i < len; ++i)
        if (static_cast<size_t>(i) >= n || !is_cont(p[i])) return -i;
    return len;
}

bool Ini::valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // ASCII runs are the common case; skip them eight bytes at a time.
        while (i + 8 <= s.size()) {
            uint64_t w;
            // memcpy because the position need not be aligned for a uint64_t. The mask tests the
            // top bit of all eight bytes at once, so byte order does not matter.
            std::memcpy(&w, s.data() + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The fast loop may have used up the text, and utf8_sequence needs at least one byte.
        if (i >= s.size()) break;
        int n = utf8_sequence(s.substr(i));
        if (n < 0) return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

// Returns the byte length of the whitespace character that starts `s`, or 0 when there is none.
// The stripping loops rely on 0 to stop, also for empty text.
size_t Ini::space_at(std::string_view s) {
    if (s.empty()) return 0;
    const auto c0 = static_cast<unsigned char>(s[0]);
    // Besides tab to carriage return and the space, the control characters 1C to 1F count as
    // whitespace.
    if (c0 < 0x80) return ((c0 >= 0x09 && c0 <= 0x0D) || (c0 >= 0x1C && c0 <= 0x20)) ? 1 : 0;
    if (s.size() >= 2 && c0 == 0xC2) {
        const auto c1 = static_cast<unsigned char>(s[1]);
        // U+0085 and U+00A0.
        return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
    }
    if (s.size() < 3) return 0;
    const auto c1 = static_cast<unsigned char>(s[1]);
    const auto c2 = static_cast<unsigned char>(s[2]);
    switch (c0) {
        case 0xE1: return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;                    // U+1680
        // With second byte 80 these are U+2000 to U+200A, U+2028, U+2029 and U+202F.
        case 0xE2:
            // Exact bytes only: this also runs on text that is not UTF-8.
            if (c1 == 0x80) return ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;
            return (c1 == 0x81 && c2 == 0x9F) ? 3 : 0;                           // U+205F
        case 0xE3: return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;                    // U+3000
        default: return 0;
    }
}

size_t Ini::space_before_end(std::string_view s) {
    if (s.empty()) return 0;
    // Step back to the first byte of the last character (at most four bytes).
    size_t start = s.size() - 1;
    for (int steps = 0; start > 0 && steps < 3 && is_cont(static_cast<unsigned char>(s[start])); ++steps) --start;
    std::string_view tail = s.substr(start);
    // The space must fill the whole tail. In malformed text such as E3 80 80 80 the tail is four
    // bytes but the space three, so nothing is stripped.
    return space_at(tail) == tail.size() ? tail.size() : 0;
}

std::string_view Ini::lstrip(std::string_view s) {
    // Most lines start with a printable ASCII character.
    if (!s.empty() && static_cast<unsigned char>(s.front()) > 0x20 && static_cast<unsigned char>(s.front()) < 0x80)
        return s;
    while (size_t n = space_at(s)) s.remove_prefix(n);
    return s;
}

std::string_view Ini::rstrip(std::string_view s) {
    if (!s.empty() && static_cast<unsigned char>(s.back()) > 0x20 && static_cast<unsigned char>(s.back()) < 0x80)
        return s;
    while (size_t n = space_before_end(s)) s.remove_suffix(n);
    return s;
}

std::string_view Ini::strip(std::string_view s) { return rstrip(lstrip(s)); }

// Counts characters, not bytes or columns: a tab is 1, and so is U+3000 with its three bytes.
size_t Ini::indent_width(std::string_view s) {
    size_t width = 0;
    while (size_t n = space_at(s)) {
        s.remove_prefix(n);
        ++width;
    }
    return width;
}

// Keys are stored and looked up in this form, which makes them case-insensitive. Text that is pure
// ASCII, is not valid UTF-8 or fails in ICU gets ASCII lower-casing instead, so a key always comes
// back.
std::string Ini::lower_key(std::string_view key) {
    bool ascii = true;
    for (char c : key)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii || !valid_utf8(key)) return ascii_lower(key);

    UErrorCode err = U_ZERO_ERROR;
    int32_t wlen = 0;
    u_strFromUTF8(nullptr, 0, &wlen, key.data(), static_cast<int32_t>(key.size()), &err);
    // The sizing call above reports a buffer overflow by design, and ICU functions do nothing when
    // handed a failed code, so it is reset before the real call.
    err = U_ZERO_ERROR;
    std::u16string wide(static_cast<size_t>(wlen), u'\0');
    u_strFromUTF8(wide.data(), wlen, nullptr, key.data(), static_cast<int32_t>(key.size()), &err);
    if (U_FAILURE(err)) return ascii_lower(key);
    // Lower-casing can lengthen the text (U+0130 becomes two characters).
    std::u16string lowered(wide.size() * 3 + 1, u'\0');
    err = U_ZERO_ERROR;
    // The empty locale name is ICU's root locale, so the result does not depend on the user's
    // language: "I" becomes "i" under a Turkish locale too.
    int32_t llen = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), wlen, "", &err);
    if (U_FAILURE(err)) return ascii_lower(key);
    // A UTF-16 unit needs at most three bytes of UTF-8; a surrogate pair needs four for its two
    // units.
    std::string out(static_cast<size_t>(llen) * 3, '\0');
    int32_t olen = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &olen, lowered.data(), llen, &err);
    if (U_FAILURE(err)) return ascii_lower(key);
    out.resize(static_cast<size_t>(olen));
    return out;
}

// ---- sections -----------------------------------------------------------

const Ini::Entry* Ini::Section::find(std::string_view key) const {
    // The key is compared as given, so a caller passes it already lower-cased, as get does.
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second];
}

// A known key keeps its position and gets the new value; a new key goes to the end.
void Ini::Section::set(std::string key, std::string value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
        entries_[it->second].value = std::move(value);
        return;
    }
    // The index takes its copy of the key here, before the next line moves it away.
    index_.emplace(key, entries_.size());
    entries_.push_back({std::move(key), std::move(value)});
}

bool Ini::Section::remove(std::string_view key) {
    auto it = index_.find(std::string(key));
    if (it == index_.end()) return false;
    size_t pos = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    // Entries behind the removed one moved up by one. With a, b, c at 0, 1, 2, removing b must
    // turn c's position into 1.
    for (auto& [k, i] : index_)
        if (i > pos) --i;
    return true;
}

// Returns null for DEFAULT as well as for an unknown name, since DEFAULT is kept apart in
// defaults_ and add_section does not index it.
const Ini::Section* Ini::section(std::string_view name) const {
    auto it = section_index_.find(std::string(name));
    return it == section_index_.end() ? nullptr : &sections_[it->second];
}

Ini::Section* Ini::section(std::string_view name) {
    auto it = section_index_.find(std::string(name));
    return it == section_index_.end() ? nullptr : &sections_[it->second];
}

// Returns the existing section when the name is known, so calling it twice adds nothing.
Ini::Section& Ini::add_section(std::string name) {
    if (name == default_section_name) return defaults_;
    if (Section* s = section(name)) return *s;
    section_index_.emplace(name, sections_.size());
    sections_.emplace_back(std::move(name));
    return sections_.back();
}

// ---- reading ------------------------------------------------------------

Ini Ini::parse(std::string_view text, std::string_view source_in) {
    const std::string source(source_in);
    const std::string where = "While reading " + render_quoted(source) + ": ";
    if (!valid_utf8(text)) {
        // Walks the text again to find the offset, counted from 0, of the first malformed
        // character for the message.
        size_t i = 0;
        while (i < text.size()) {
            int n = utf8_sequence(text.substr(i));
            if (n < 0) break;
            i += static_cast<size_t>(n);
        }
        throw Error(where + "the text is not valid UTF-8 (byte " + std::to_string(i) + ")");
    }

    Ini ini;
    ini.source_ = source;
    // The section being filled: -1 none yet, -2 DEFAULT, else an index.
    long cur = -1;
    // Must not run while cur is -1. The scanner sees to that: before the first header it reports
    // no entry, and an orphan line throws.
    auto cur_section = [&]() -> Section& {
        return cur == -2 ? ini.defaults_ : ini.sections_[static_cast<size_t>(cur)];
    };
    // The entry whose value further lines may continue.
    bool has_entry = false;
    size_t entry_pos = 0;
    std::vector<std::string_view> parts;
    std::string bad_lines;

    // Joins the collected lines into the open entry's value. Does nothing when no entry is open,
    // so it can be called wherever one might end.
    auto finish_entry = [&] {
        if (!has_entry) return;
        std::string joined;
        size_t total = 0;
        for (auto p : parts) total += p.size() + 1;
        joined.reserve(total);
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i) joined += '\n';
            joined.append(parts[i]);
        }
        // Drops blank lines at the end of a value: the parts "1", "2" and "" join to "1\n2\n" and
        // are stored as "1\n2".
        joined.resize(rstrip(joined).size());
        cur_section().entries_[entry_pos].value = std::move(joined);
        parts.clear();
        has_entry = false;
    };

    LineScanner scanner(text);
    Line l;
    while (scanner.next(l)) {
        const std::string_view line = l.text;
        const size_t lineno = scanner.line_number();
        switch (l.kind) {
            case Line::Kind::blank:
                // A blank line inside a value is kept; a comment is not.
                if (has_entry) parts.emplace_back();
                break;
            case Line::Kind::comment: break;
            case Line::Kind::continuation: parts.push_back(l.value); break;
            case Line::Kind::header: {
                // Must come before cur changes, or the open value would be written into the new
                // section.
                finish_entry();
                std::string name(l.name);
                // DEFAULT is not in this index, so its header may appear more than once and the
                // entries add up; a key repeated in it is still refused below.
                if (ini.section_index_.count(name))
                    throw Error(where + line_label(lineno) + ": section " + render_quoted(name) + " already exists");
                if (name == default_section_name) {
                    cur = -2;
                } else {
                    ini.add_section(std::move(name));
                    // The name was new, so add_section has just put it last.
                    cur = static_cast<long>(ini.sections_.size() - 1);
                }
                break;
            }
            case Line::Kind::orphan:
                throw Error(where + line_label(lineno) + ": an entry before the first section header: " +
                            render_quoted(line));
            case Line::Kind::bad:
                // Bad lines are collected so that one error can list them all, while a duplicate
                // or an orphan line throws at once.
                bad_lines += "\n\t[" + line_label(lineno) + "]: " + render_quoted(line);
                // Keeps has_entry in step with the scanner, which also closes the entry at a bad
                // line with a delimiter. Otherwise the value would stay open here after the
                // scanner has ended it.
                if (strip(line).find_first_of("=:") != std::string_view::npos) finish_entry();
                break;
            case Line::Kind::entry: {
                // Stores the previous value while entry_pos and parts still belong to it.
                finish_entry();
                std::string key = lower_key(l.name);
                Section& sec = cur_section();
                if (sec.index_.count(key))
                    throw Error(where + line_label(lineno) + ": key " + render_quoted(key) + " in section " +
                                render_quoted(sec.name_) + " already exists");
                entry_pos = sec.entries_.size();
                sec.index_.emplace(key, entry_pos);
                // The value stays empty until finish_entry fills it in, once the lines that may
                // continue it are over.
                sec.entries_.push_back({std::move(key), {}});
                parts.push_back(l.value);
                has_entry = true;
                break;
            }
        }
    }
    // No later line closes the last entry.
    finish_entry();
    if (!bad_lines.empty()) throw Error(where + "lines that are neither a section header nor an entry:" + bad_lines);
    return ini;
}

// Classifies the next line, or returns false at the end of the text. The views in `l` point into
// the scanned text. A line break at the very end does not produce an extra blank line.
bool Ini::LineScanner::next(Line& l) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find_first_of("\r\n", pos_);
    size_t next;
    if (end == std::string_view::npos) {
        end = text_.size();
        next = end;
    } else {
        // "\r\n" counts as one break, a lone '\r' or '\n' as one each, so line numbers hold for
        // all three styles.
        next = end + ((text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n') ? 2 : 1);
    }
    l = Line{};
    l.text = text_.substr(pos_, end - pos_);
    pos_ = next;
    ++lineno_;

    const std::string_view value = strip(l.text);
    if (value.empty()) return true;
    // Blank and comment lines return before indent_level_ and has_entry_ are touched, so a value
    // can go on after them. A '#' further along stays in the value: "a = 1 # x" gives "1 # x".
    if (value[0] == '#' || value[0] == ';') {
        l.kind = Line::Kind::comment;
        return true;
    }
    const size_t indent = indent_width(l.text);
    // Tested before headers and entries: under "a = 1", an indented "b = 2" or "[c]" is a further
    // line of a's value. The level is that of the last line that was not a continuation, so
    // continuation lines may differ in depth among themselves.
    if (in_section_ && has_entry_ && indent > indent_level_) {
        l.kind = Line::Kind::continuation;
        l.value = value;
        return true;
    }
    indent_level_ = indent;

    // The last ']' closes the name, so "[a]b]" names "a]b" and text after it is ignored. "[]" has
    // no name and is not a header.
    const size_t close = value.rfind(']');
    if (value[0] == '[' && close != std::string_view::npos && close >= 2) {
        l.kind = Line::Kind::header;
        l.name = value.substr(1, close - 1);
        in_section_ = true;
        // An indented first key after a header is thus an entry, not a continuation.
        has_entry_ = false;
        return true;
    }
    if (!in_section_) {
        l.kind = Line::Kind::orphan;
        return true;
    }
    // The first '=' or ':' splits the line: "url: a=b" has the key "url" and the value "a=b". An
    // empty value is allowed, an empty key is not.
    const size_t delim = value.find_first_of("=:");
    if (delim == std::string_view::npos || rstrip(value.substr(0, delim)).empty()) {
        l.kind = Line::Kind::bad;
        if (delim != std::string_view::npos) has_entry_ = false;
        return true;
    }
    l.kind = Line::Kind::entry;
    l.name = rstrip(value.substr(0, delim));
    l.value = strip(value.substr(delim + 1));
    has_entry_ = true;
    return true;
}

// ---- expansion ----------------------------------------------------------

const Ini::Entry* Ini::lookup(const Section* own, std::string_view key) const {
    // `own` is null when DEFAULT itself is read. An entry of the section hides the one of the same
    // key in DEFAULT.
    if (own)
        if (const Entry* e = own->find(key)) return e;
    return defaults_.find(key);
}

// Appends `rest` to `out` with its references resolved, calling itself for values that contain
// '%'. `key` stays the one first asked for, so an error names that key however deep the cause
// lies. `out` and `references` are shared by all levels, which makes the limit cover the whole
// expansion.
void Ini::expand_into(const Section* own, std::string_view key, std::string_view rest, std::string& out,
                      int depth, size_t limit, size_t& references) const {
    const std::string name = own ? own->name_ : std::string(default_section_name);
    auto bad = [&](const std::string& why) {
        return Error("In " + render_quoted(source_) + ": bad value of " + render_quoted(std::string(key)) + " in section " + render_quoted(name) +
                     ": " + why);
    };
    if (depth > max_expansion_depth)
        throw bad("references nested more than " + std::to_string(max_expansion_depth) + " levels deep");
    auto append = [&](std::string_view text) {
        // Depth alone does not bound the work: ten references in each value would mean 10^9 values
        // at level 10. The check also runs for empty text, so references to empty values reach the
        // limit too.
        if (out.size() + text.size() + references > limit)
            throw bad("expands to more than " + std::to_string(max_expansion_size >> 20) + " MiB");
        out.append(text);
    };
    while (!rest.empty()) {
        size_t p = rest.find('%');
        if (p == std::string_view::npos) {
            append(rest);
            return;
        }
        append(rest.substr(0, p));
        rest.remove_prefix(p);
        // The '%' goes straight to `out` and is not scanned again, so "%%(b)s" yields the literal
        // text "%(b)s".
        if (rest.size() >= 2 && rest[1] == '%') {
            append("%");
            rest.remove_prefix(2);
        } else if (rest.size() >= 2 && rest[1] == '(') {
            // In "%(home)s/x" the ')' is at 6, the name is the four characters from 2, and eight
            // characters are removed, leaving "/x". An empty name or a missing 's' is an error.
            size_t close = rest.find(')', 2);
            if (close == std::string_view::npos || close == 2 || close + 1 >= rest.size() || rest[close + 1] != 's')
                throw bad("bad reference " + render_quoted(std::string(rest)));
            std::string var = lower_key(rest.substr(2, close - 2));
            rest.remove_prefix(close + 2);
            // The search starts at `own` even when the reference stands in a DEFAULT value, so a
            // section can override a part of an inherited value.
            const Entry* e = lookup(own, var);
            if (!e) throw bad("refers to " + render_quoted(var) + ", which does not exist");
            ++references;
            // A value without '%' is appended directly and does not count as a further level.
            if (e->value.find('%') != std::string::npos) expand_into(own, key, e->value, out, depth + 1, limit, references);
            else append(e->value);
        } else {
            throw bad("'%' must be followed by '%' or '(', found: " + render_quoted(std::string(rest)));
        }
    }
}

std::string Ini::expand(const Section* own, std::string_view key, std::string_view raw) const {
    std::string out;
    out.reserve(raw.size());
    size_t references = 0;
    // A value already longer than the usual limit gets its own length as the limit, so plain long
    // text still passes.
    expand_into(own, key, raw, out, 1, std::max(raw.size(), max_expansion_size), references);
    return out;
}

// Lists the section's entries first, then the DEFAULT entries it does not override. An unknown
// section gives an empty list, and a single value that cannot be expanded makes the whole call
// throw.
std::vector<std::pair<std::string, std::string>> Ini::items(std::string_view name) const {
    std::vector<std::pair<std::string, std::string>> out;
    const Section* own = name == default_section_name ? nullptr : section(name);
    if (!own && name != default_section_name) return out;
    if (own) {
        out.reserve(own->entries_.size() + defaults_.entries_.size());
        for (const Entry& e : own->entries_) out.emplace_back(e.key, expand(own, e.key, e.value));
    }
    for (const Entry& e : defaults_.entries_)
        if (!own || !own->find(e.key)) out.emplace_back(e.key, expand(own, e.key, e.value));
    return out;
}

// An unknown section gives nullopt even when DEFAULT has the key. A key that exists but cannot be
// expanded throws.
std::optional<std::string> Ini::get(std::string_view name, std::string_view key_in) const {
    const Section* own = name == default_section_name ? nullptr : section(name);
    if (!own && name != default_section_name) return std::nullopt;
    std::string key = lower_key(key_in);
    const Entry* e = lookup(own, key);
    if (!e) return std::nullopt;
    return expand(own, key, e->value);
}

// ---- writing ------------------------------------------------------------

std::string Ini::to_string() const {
    // Writes the values unexpanded, so references survive a round trip. Comments of the source
    // text are not stored and do not come back.
    std::string out;
    auto write_section = [&out](const Section& s) {
        out += '[';
        out += s.name_;
        out += "]\n";
        for (const Entry& e : s.entries_) {
            out += e.key;
            out += " = ";
            for (char c : e.value) {
                out += c;
                // The tab indents the next line of the value, so that the scanner takes it as a
                // continuation: "1\n2" is written as "1", then a tab and "2".
                if (c == '\n') out += '\t';
            }
            out += '\n';
        }
        out += '\n';
    };
    // DEFAULT is left out when it has no entries; other sections are written even when empty.
    if (!defaults_.entries_.empty()) write_section(defaults_);
    for (const Section& s : sections_) write_section(s);
    return out;
}

}  // namespace pellum

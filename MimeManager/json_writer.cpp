/*
 * Builds indented JSON text piece by piece. empty_ is a stack with one flag for each open object
 * or array, true until something is put in it: its depth sets the indent, and its top decides
 * whether a comma is due. Keys, values and opening brackets all pass through before_value, which
 * also empties the buffer into the sink, if there is one, as it fills. Calls must nest properly,
 * with a key before each object member, an end for each begin, and finish last; the one_line
 * functions use none of this state.
 */
#include "json_writer.hpp"

#include "core/ini.hpp"

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Bytes that stand for themselves in a JSON string.
struct PlainTable {
    // DEL (0x7F) and all bytes from 0x80 are left out, which keeps the output pure ASCII.
    bool plain[256] = {};
    PlainTable() {
        for (int c = 0x20; c <= 0x7E; ++c) plain[c] = c != '"' && c != '\\';
    }
};
const PlainTable plain_table;

// Writes exactly four hex digits, so `cp` must not exceed 0xFFFF; append_string splits larger ones
// first.
void append_u(std::string& out, unsigned cp) {
    char buf[6] = {'\\', 'u', hex_digits[(cp >> 12) & 15], hex_digits[(cp >> 8) & 15], hex_digits[(cp >> 4) & 15],
                   hex_digits[cp & 15]};
    out.append(buf, 6);
}

// Expects a well-formed sequence of `len` bytes, 2 to 4. For C3 A9: 3 shifted left by 6 is 0xC0,
// and with 0x29 added that is U+00E9.
unsigned decode(std::string_view s, int len) {
    const auto b = [&](int i) { return static_cast<unsigned char>(s[static_cast<size_t>(i)]); };
    switch (len) {
        case 2: return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
        case 3: return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
        default: return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
    }
}

}  // namespace

void JsonWriter::append_string(std::string& out, std::string_view s) {
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        // Copy the run of characters that need no escape in one go.
        size_t run = i;
        while (run < s.size() && plain_table.plain[static_cast<unsigned char>(s[run])]) ++run;
        out.append(s.data() + i, run - i);
        i = run;
        if (i >= s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default: append_u(out, c);
            }
            ++i;
            continue;
        }
        int len = pellum::Ini::utf8_sequence(s.substr(i));
        if (len < 0) {
            // Each byte of an ill-formed sequence stands for itself.
            for (int k = 0; k < -len; ++k) append_u(out, 0xDC00u | static_cast<unsigned char>(s[i + static_cast<size_t>(k)]));
            i += static_cast<size_t>(-len);
            continue;
        }
        unsigned cp = decode(s.substr(i), len);
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            append_u(out, 0xD800u | (cp >> 10));
            append_u(out, 0xDC00u | (cp & 0x3FFu));
        } else {
            append_u(out, cp);
        }
        i += static_cast<size_t>(len);
    }
    out += '"';
}

void JsonWriter::newline_indent() {
    out_ += '\n';
    out_.append(empty_.size() * 2, ' ');
}

void JsonWriter::before_value() {
    // The buffer goes out at 61440 bytes, and only between items, so one long string can still
    // grow past that.
    if (sink_ && out_.size() >= (1 << 16) - 4096) {
        sink_(out_);
        out_.clear();
    }
    // A value after its key stays on the key's line; the comma and indent were already written for
    // the key.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (empty_.empty()) return;  // the top-level value
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    newline_indent();
}

void JsonWriter::key(std::string_view k) {
    before_value();
    append_string(out_, k);
    out_ += ": ";
    after_key_ = true;
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    empty_.push_back(true);
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    empty_.push_back(true);
}

void JsonWriter::end_object() {
    bool was_empty = empty_.back();
    // Popped before the line break, so that the closing bracket lines up with the line that opened
    // it. An empty object stays "{}".
    empty_.pop_back();
    if (!was_empty) newline_indent();
    out_ += '}';
}

void JsonWriter::end_array() {
    bool was_empty = empty_.back();
    empty_.pop_back();
    if (!was_empty) newline_indent();
    out_ += ']';
}

void JsonWriter::value(std::string_view s) {
    before_value();
    append_string(out_, s);
}

void JsonWriter::value(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

// With a sink the remaining text goes there and the result is empty; without one the result is the
// whole text.
std::string JsonWriter::finish() {
    out_ += '\n';
    if (sink_) {
        sink_(out_);
        out_.clear();
        return {};
    }
    return std::move(out_);
}

std::string JsonWriter::one_line(std::string_view key, bool value) {
    std::string out = "{";
    append_string(out, key);
    out += ": ";
    out += value ? "true" : "false";
    out += "}\n";
    return out;
}

// A null pointer is written as JSON null, which keeps "no value" distinct from an empty string.
std::string JsonWriter::one_line(std::string_view key, const std::string* value) {
    std::string out = "{";
    append_string(out, key);
    out += ": ";
    if (value) append_string(out, *value);
    else out += "null";
    out += "}\n";
    return out;
}

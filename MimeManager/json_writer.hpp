#pragma once
// Writes the manager's results as JSON text, in the two forms its callers
// read: pretty (two blanks per level) and one-line ({"key": value}). The text
// is pure ASCII: everything outside U+0020..U+007E is escaped, characters
// above U+FFFF as surrogate pairs, and a byte that is not UTF-8 (a file name
// can hold one) as the escape of its stand-in U+DC80..U+DCFF.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
public:
    // Pretty form; the caller builds objects and arrays with the calls below.
    JsonWriter() { out_.reserve(1 << 16); }
    // The text goes to `sink` in pieces as it grows, so a long listing is
    // never held whole; finish() then returns "".
    explicit JsonWriter(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {
        out_.reserve(1 << 16);
    }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view k);  // inside an object, before its value
    void value(std::string_view s);
    void value(bool b);
    void null();

    // The finished text with its final line feed.
    std::string finish();

    // {"key": value} with a line feed.
    static std::string one_line(std::string_view key, bool value);
    static std::string one_line(std::string_view key, const std::string* value);  // nullptr: null

    static void append_string(std::string& out, std::string_view s);

private:
    void before_value();
    void newline_indent();

    std::function<void(std::string_view)> sink_;
    std::string out_;
    // Per open object or array: whether it has no member yet.
    std::vector<bool> empty_;
    bool after_key_ = false;
};

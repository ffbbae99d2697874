#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pellum {

using ordered_json = nlohmann::ordered_json;

// A member counts as set when it is true, a non-zero number, or a non-empty
// string, array or object; null, false, zero and empty values do not.
bool is_truthy(const ordered_json& v);
// is_truthy of obj[key]; a missing key or a non-object counts as not set.
bool is_set(const ordered_json& obj, const std::string& key);

// Nesting allowed in JSON from outside (tools' output, the system's files):
// far beyond any real document, and shallow enough that every recursive
// walk (copy, compare, dump) stays cheap and on the stack.
inline constexpr std::size_t kJsonMaxDepth = 256;

// JSON text nested deeper than the bound: data of an unexpected kind.
class JsonTooDeep : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JsonRead {
    std::size_t max_depth = kJsonMaxDepth;
    // Integers are kept as their own digits (a binary value, which JSON
    // text never yields) so that one wider than 64 bits is written back
    // exactly by dump_pretty instead of as a rounded double.
    bool exact_integers = false;
    // A number too large for a double (1e400) is read as null, a value
    // missing like any other, instead of making the whole text unreadable.
    bool overflow_as_null = false;
};

// Parses JSON from outside. Throws ordered_json::parse_error on malformed
// text (invalid UTF-8 included, and a number too large for a double unless
// `overflow_as_null`) and JsonTooDeep past `max_depth`.
ordered_json parse_json(std::string_view text, const JsonRead& how = {});

// The written form used for the system's JSON files: indent `indent`,
// non-ASCII escaped as \uXXXX, no final line feed; integers kept by
// parse_json's exact_integers come back as they were read.
std::string dump_pretty(const ordered_json& v, int indent = 4);

// A written form that would be longer than its bound.
class JsonTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// dump_pretty, refused with JsonTooLarge as soon as the text passes
// `max_bytes`: indentation grows with depth times width, so a file of modest
// size can be written hundreds of times larger.
std::string dump_pretty(const ordered_json& v, int indent, std::size_t max_bytes);

// The bound for writing back `v`, read from a file of `read_bytes`, with
// `indent`: four times the size and 64 KiB, plus the indentation of one
// line of nesting as deep as `v` (a deep but narrow file stays writable; a
// deep and wide one, which would grow with depth times width, does not).
std::size_t rewrite_bound(std::size_t read_bytes, const ordered_json& v, int indent = 4);

// The written form of `v` for the file at `path`, read at `read_bytes` (0
// when there was none). Past rewrite_bound it throws std::system_error
// "cannot write 'PATH': file too large", the failure of any other write.
std::string dump_for_rewrite(const ordered_json& v, std::size_t read_bytes, const std::string& path, int indent = 4);

}  // namespace pellum

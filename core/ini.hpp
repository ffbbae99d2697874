#pragma once
// The one INI reader and writer, for every INI file we read: mimeapps.list, the power
// manager's configuration, the cloud client's settings. Its rules are those
// the desktop's files have always been read with:
//  - text is UTF-8; anything that is not valid UTF-8 rejects the file;
//  - blank lines are skipped; a line whose first non-blank character is "#"
//    or ";" is a comment; there are no end-of-line comments;
//  - "[name]" opens a section (names compared case-sensitively);
//  - any other line is "key = value" or "key : value" (first "=" or ":"),
//    both trimmed, the key lower-cased;
//  - a line indented deeper than its entry continues the value (joined with
//    a line feed; blank lines inside a value are kept, trailing ones dropped);
//  - entries of the section "DEFAULT" belong to every section;
//  - values are expanded when read: "%%" is "%", "%(name)s" is the value of
//    name in the same section or DEFAULT, nesting at most 10 deep and
//    growing past neither 1 MiB nor its own size (a few nested references
//    double a value at each level: a file of a few hundred bytes would take
//    all memory);
//  - a repeated section, a repeated key in one section, an entry before the
//    first header, a line that is no entry or an empty key reject the file.
// White space is Unicode white space throughout, as the files have always
// been read.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pellum {

class Ini {
public:
    // A file the reader rejects, or a value that cannot be expanded.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Entry {
        std::string key;    // lower-cased
        std::string value;  // raw: trimmed, continuation lines joined, not expanded
    };

    class Section {
    public:
        explicit Section(std::string name) : name_(std::move(name)) {}
        const std::string& name() const { return name_; }
        const std::vector<Entry>& entries() const { return entries_; }
        const Entry* find(std::string_view key) const;  // key as stored (lower-case)
        // Adds or replaces; a new key goes last.
        void set(std::string key, std::string value);
        bool remove(std::string_view key);

    private:
        friend class Ini;
        std::string name_;
        std::vector<Entry> entries_;
        std::unordered_map<std::string, size_t> index_;
    };

    static constexpr std::string_view default_section_name = "DEFAULT";

    // One line as the reader takes it, so that an editor of a file finds its
    // sections and keys exactly where the reader does.
    struct Line {
        enum class Kind {
            blank,
            comment,
            continuation,  // indented under an entry: part of its value
            header,
            entry,
            orphan,  // an entry or other text before the first header
            bad,     // neither a header nor an entry, or an empty key
        };
        Kind kind = Kind::blank;
        std::string_view text;   // the line without its ending
        std::string_view name;   // header: the section name; entry: the key as written
        std::string_view value;  // entry: the value's first line; continuation: the line, both stripped
    };
    // Lines end at LF, CR LF or a lone CR.
    class LineScanner {
    public:
        explicit LineScanner(std::string_view text) : text_(text) {}
        bool next(Line& line);
        size_t line_number() const { return lineno_; }

    private:
        std::string_view text_;
        size_t pos_ = 0;
        size_t lineno_ = 0;
        bool in_section_ = false;
        bool has_entry_ = false;  // an entry that deeper lines continue
        size_t indent_level_ = 0;
    };

    // Parses a whole file's text; `source` names it in error messages.
    // Throws Ini::Error.
    static Ini parse(std::string_view text, std::string_view source = "<string>");

    // Sections in file order, without DEFAULT.
    const std::vector<Section>& sections() const { return sections_; }
    const Section& defaults() const { return defaults_; }
    // Any section but DEFAULT.
    const Section* section(std::string_view name) const;
    Section* section(std::string_view name);
    Section& add_section(std::string name);  // returns the existing one if present

    // The section's own entries, then DEFAULT's that it lacks, each value
    // expanded. Throws Ini::Error on an expansion error. A missing section
    // gives nothing (DEFAULT gives the defaults).
    std::vector<std::pair<std::string, std::string>> items(std::string_view section) const;
    // One expanded value; nullopt when neither the section nor DEFAULT has it.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;

    // The writer's form: DEFAULT first when it has entries, then each section:
    // "[name]", "key = value" lines (further lines of a value begin with a
    // tab), one empty line.
    std::string to_string() const;

    // How the reader compares keys: Unicode lower-casing, locale-independent.
    static std::string lower_key(std::string_view key);

    // The reader's text rules, shared with other readers of freedesktop files.
    // Length of the Unicode white-space character at the start of `s`, or 0.
    static size_t space_at(std::string_view s);
    // Length of the Unicode white-space character that ends `s`, or 0.
    static size_t space_before_end(std::string_view s);
    static std::string_view strip(std::string_view s);
    static std::string_view lstrip(std::string_view s);
    static std::string_view rstrip(std::string_view s);
    // Code points of the white space that begins `s` (how deep a line is indented).
    static size_t indent_width(std::string_view s);
    // Length of the well-formed UTF-8 sequence at the start of `s`, or, when
    // it is ill-formed, minus the length of its maximal ill-formed part
    // (what one replacement character stands for). `s` must not be empty.
    static int utf8_sequence(std::string_view s);
    static bool valid_utf8(std::string_view s);

private:
    std::string expand(const Section* own, std::string_view key, std::string_view raw) const;
    void expand_into(const Section* own, std::string_view key, std::string_view rest, std::string& out,
                     int depth, size_t limit, size_t& references) const;
    const Entry* lookup(const Section* own, std::string_view key) const;

    std::vector<Section> sections_;
    std::unordered_map<std::string, size_t> section_index_;
    Section defaults_{std::string(default_section_name)};
    std::string source_;  // names the file in expansion errors
};

}  // namespace pellum

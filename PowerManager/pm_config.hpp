#pragma once
// The daemon's configuration store, ~/.config/Talvex/Pellum.power.conf.
// Filled and written only during start-up; afterwards only read, from the
// main loop and the ACPI thread, each reader asking at the moment it needs a
// value. A lock makes a read safe while start-up reads the file again.
// No GTK here: the events half reads the same store.
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/ini.hpp"

namespace pellum::pm {

inline constexpr std::string_view power_section = "Power";
// Far beyond any real settings file; bounds what a stray file costs.
inline constexpr size_t max_config_bytes = 1 << 20;

// A value from outside as a log line quotes it: at most its first 100
// characters, with a mark and the whole size when it was cut.
std::string quoted_for_log(std::string_view value);

class PmConfig {
public:
    // A value present but not of the type its reader asks for.
    class ValueError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Merges a file into the store: sections and keys read replace those of
    // the same name, new ones go after the others, nothing is removed. False
    // (nothing added) when the file does not exist. Throws std::system_error
    // naming the file when it exists but cannot be read (not a regular file,
    // no permission, larger than max_config_bytes), Ini::Error on text the
    // reader rejects.
    bool merge_file(const std::string& path);
    // Rewrites the whole file from the store (atomically). Throws
    // std::system_error; a store whose text merge_file would refuse as too
    // large is not written, and the error is the one that read gives.
    void write(const std::string& path) const;

    // The first-start defaults: every key but DimBrightnessPercentage, in order.
    void put_defaults();
    bool has_section(std::string_view section) const;
    bool has_key(std::string_view section, std::string_view key) const;
    // Adds (or replaces) a key in a section, making the section when missing.
    void set(std::string_view section, std::string_view key, std::string value);
    void clear();
    std::string to_string() const;

    // Typed reads; the fallback applies only when the key or section is missing.
    std::string get_text(std::string_view section, std::string_view key, std::string_view fallback) const;
    // Decimal text, optionally signed. Throws ValueError otherwise.
    long long get_int(std::string_view section, std::string_view key, long long fallback) const;
    // 1/yes/true/on or 0/no/false/off in any case. Throws ValueError otherwise.
    bool get_bool(std::string_view section, std::string_view key, bool fallback) const;
    // An idle limit in seconds: a whole number, 0 or more. Any other value
    // (a word, a fraction, one too large, one below zero) is unreadable and
    // reads as 0, which turns its stage off: a typo must never suspend the
    // machine every second. An unreadable value is said once on standard
    // error, and again only when the key's value changes.
    long long get_limit(std::string_view section, std::string_view key, long long fallback) const;
    // As get_limit, saying nothing: for a look at limits that may not be in use.
    long long peek_limit(std::string_view section, std::string_view key, long long fallback) const;

    // The readers' own conversions, shared with anything that parses these words.
    static std::optional<long long> parse_int(std::string_view text);
    static std::optional<bool> parse_bool(std::string_view text);

private:
    std::optional<std::string> raw(std::string_view section, std::string_view key) const;

    mutable std::mutex mutex_;
    Ini store_;
    // The unreadable limit values already said, by lower-case key.
    mutable std::map<std::string, std::string, std::less<>> limits_said_;
};

// The one store of the process and where it lives.
PmConfig& config();
std::string config_path();

// Start-up's part: makes the directory, writes the defaults on a first start
// or reads the file, and adds DimBrightnessPercentage when it is missing
// (writing the file again). Throws on a file it cannot read, parse or write;
// a file it cannot read is never written. `sole_writer`: this process holds
// the instance lock, so no other write of the file can be under way and the
// temporary files that killed writes left beside it are removed first.
void prepare_config(bool sole_writer = false);

// Reads the file again into the store; false (and no line) when there is none.
bool reload_config();

}  // namespace pellum::pm

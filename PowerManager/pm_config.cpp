#include "pm_config.hpp"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/atomic_leftovers.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace pellum::pm {
namespace {

// Table order is the order the file is written in.
constexpr std::pair<std::string_view, std::string_view> default_keys[] = {
    {"PowerButtonRelease", "Ask"},      {"SleepButtonRelease", "Sleep"},  {"LidClosed", "Sleep"},
    {"DimInBattery", "60"},             {"DimInPlugged", "300"},          {"SleepInBattery", "600"},
    {"SleepInPlugged", "1800"},         {"ShouldLockBeforeLidSleep", "True"},
    {"BatteryLowWarning", "15"},        {"BatteryCriticalWarning", "5"},  {"BatteryLowAction", "Notify"},
    {"BatteryCriticalAction", "Sleep"},
};
constexpr std::string_view dim_key = "DimBrightnessPercentage";

std::string describe(std::string_view section, std::string_view key, std::string_view value, const char* what) {
    return "Not a " + std::string(what) + " in [" + std::string(section) + "] " + Ini::lower_key(key) + ": " +
           quoted_for_log(value);
}

}  // namespace

bool PmConfig::merge_file(const std::string& path) {
    // A file that is there but cannot be read (no permission, a FIFO, a
    // folder) throws: it must never be taken for a missing one and written over.
    const std::optional<std::string> text = read_file(path, max_config_bytes);
    if (!text) return false;
    Ini read = Ini::parse(*text, path);
    std::lock_guard lock(mutex_);
    auto merge_section = [this](const Ini::Section& from) {
        Ini::Section& to = store_.add_section(from.name());
        for (const auto& e : from.entries()) to.set(e.key, e.value);
    };
    if (!read.defaults().entries().empty()) merge_section(read.defaults());
    for (const auto& s : read.sections()) merge_section(s);
    return true;
}

void PmConfig::write(const std::string& path) const {
    // What the reader would refuse at the next start must not be written:
    // the old file stays, and start-up ends as it would on reading it.
    const std::string text = to_string();
    if (text.size() > max_config_bytes) throw file_refusal(path, FileRefusal::too_large);
    write_file_atomic(path, text);
}

std::string PmConfig::to_string() const {
    std::lock_guard lock(mutex_);
    return store_.to_string();
}

void PmConfig::put_defaults() {
    for (const auto& [key, value] : default_keys) set(power_section, key, std::string(value));
}

bool PmConfig::has_section(std::string_view section) const {
    std::lock_guard lock(mutex_);
    return store_.section(section) != nullptr;
}

bool PmConfig::has_key(std::string_view section, std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Ini::Section* s = store_.section(section);
    return s && s->find(Ini::lower_key(key));
}

void PmConfig::set(std::string_view section, std::string_view key, std::string value) {
    std::lock_guard lock(mutex_);
    store_.add_section(std::string(section)).set(Ini::lower_key(key), std::move(value));
}

void PmConfig::clear() {
    std::lock_guard lock(mutex_);
    store_ = Ini();
    limits_said_.clear();
}

std::optional<std::string> PmConfig::raw(std::string_view section, std::string_view key) const {
    std::lock_guard lock(mutex_);
    return store_.get(section, key);
}

std::string PmConfig::get_text(std::string_view section, std::string_view key, std::string_view fallback) const {
    auto v = raw(section, key);
    return v ? *v : std::string(fallback);
}

long long PmConfig::get_int(std::string_view section, std::string_view key, long long fallback) const {
    auto v = raw(section, key);
    if (!v) return fallback;
    auto n = parse_int(*v);
    if (!n) throw ValueError(describe(section, key, *v, "whole number"));
    return *n;
}

bool PmConfig::get_bool(std::string_view section, std::string_view key, bool fallback) const {
    auto v = raw(section, key);
    if (!v) return fallback;
    auto b = parse_bool(*v);
    if (!b) throw ValueError(describe(section, key, *v, "boolean"));
    return *b;
}

long long PmConfig::get_limit(std::string_view section, std::string_view key, long long fallback) const {
    auto v = raw(section, key);
    if (!v) return fallback;
    const std::optional<long long> n = parse_int(*v);
    const std::string lower = Ini::lower_key(key);
    bool say = false;
    {
        std::lock_guard lock(mutex_);
        if (n && *n >= 0) {
            limits_said_.erase(lower);
            return *n;
        }
        auto [said, fresh] = limits_said_.try_emplace(lower, *v);
        say = fresh || said->second != *v;
        said->second = *v;
    }
    if (say) log_error_line(describe(section, key, *v, "limit in whole seconds (0 or more)") + "; its stage stays off");
    return 0;
}

long long PmConfig::peek_limit(std::string_view section, std::string_view key, long long fallback) const {
    auto v = raw(section, key);
    if (!v) return fallback;
    const std::optional<long long> n = parse_int(*v);
    return n && *n >= 0 ? *n : 0;
}

std::optional<long long> PmConfig::parse_int(std::string_view text) {
    std::string_view t = text;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    const std::string_view digits = !t.empty() && t.front() == '-' && t.size() > 1 && text.front() != '+'
                                        ? t.substr(1)
                                        : t;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    long long n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return n;
}

std::optional<bool> PmConfig::parse_bool(std::string_view text) {
    std::string w = ascii_lower(text);
    if (w == "1" || w == "yes" || w == "true" || w == "on") return true;
    if (w == "0" || w == "no" || w == "false" || w == "off") return false;
    return std::nullopt;
}

std::string quoted_for_log(std::string_view value) { return log_excerpt(value, 100, true); }

PmConfig& config() {
    static PmConfig c;
    return c;
}

std::string config_path() { return talvex_config_dir() + "/Pellum.power.conf"; }

void prepare_config(bool sole_writer) {
    PmConfig& c = config();
    c.clear();
    const std::string path = config_path();
    make_dirs(std::filesystem::path(path).parent_path().string());
    // Missing, or a link whose chain ends in a missing name: a first start.
    // The defaults then land at the end of the chain, the link stays.
    const bool there = c.merge_file(path);
    // Before any write of ours; a file that cannot be read has ended start-up above.
    if (sole_writer) remove_atomic_leftovers(link_chain_end(path));
    if (!there) {
        c.put_defaults();
        c.write(path);
    }
    // Files from before the dimming level existed get it once. A file with
    // no Power section gets the section with that one key: every reader
    // falls back to its default for the rest.
    if (!c.has_key(power_section, dim_key)) {
        c.set(power_section, dim_key, "30");
        c.write(path);
    }
}

bool reload_config() {
    if (!config().merge_file(config_path())) return false;
    log_line("Configuration loaded");
    return true;
}

}  // namespace pellum::pm

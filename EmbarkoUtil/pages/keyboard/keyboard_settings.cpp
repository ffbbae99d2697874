#include "pages/keyboard/keyboard_settings.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/ini.hpp"
#include "core/json_util.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace keyboard_settings {
namespace {

// The settings lines are read by the desktop's INI rules: strict UTF-8, and
// padding is any Unicode white space (a no-break space counts too).
using pellum::Ini;

// Lines with their endings; CR LF and a lone CR count as LF.
std::vector<std::string> lines_with_endings(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            c = '\n';
        }
        cur += c;
        if (c == '\n') {
            out.push_back(std::move(cur));
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

bool path_exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> read_if_exists(const std::string& path) {
    if (!path_exists(path)) return std::nullopt;
    return pellum::read_file(path);
}

using pellum::ordered_json;

// The component's file may hold integers wider than 64 bits: they are kept
// as read. Nesting is capped so that a hostile file cannot exhaust the
// stack of the writer.
constexpr size_t kMaxDepth = 1000;

pellum::ordered_json parse_settings(const std::string& text) {
    try {
        return pellum::parse_json(text, {.max_depth = kMaxDepth, .exact_integers = true});
    } catch (const pellum::JsonTooDeep&) {
        throw std::runtime_error("the settings in " + tovrel_config_path() + " are nested too deeply");
    }
}

}  // namespace

std::string wayfire_config_path() { return pellum::talvex_config_dir() + "/Pellum.shell.data/init.conf"; }
std::string tovrel_config_path() { return pellum::talvex_config_dir() + "/Pellum.locale.json"; }

std::string kbd_entry(const std::string& layout, const std::string& variant) { return layout + "-" + variant; }

std::string rewrite_wayfire_config(const std::optional<std::string>& old_text, const std::string& layout,
                                   const std::string& variant) {
    const std::string layout_line = "xkb_layout = " + layout + "\n";
    const std::string variant_line = "xkb_variant = " + variant + "\n";
    if (!old_text) return "[input]\n" + layout_line + variant_line;
    if (!Ini::valid_utf8(*old_text)) throw std::runtime_error("'utf-8' codec can't decode " + wayfire_config_path());

    bool in_input = false, has_input = false, layout_updated = false, variant_updated = false;
    std::vector<std::string> new_lines;
    for (std::string& line : lines_with_endings(*old_text)) {
        std::string_view t = Ini::strip(line);
        if (t == "[input]") {
            in_input = has_input = true;
            new_lines.push_back(std::move(line));
        } else if (pellum::starts_with(t, "[")) {
            // Another section: whatever [input] still lacks goes before it.
            if (in_input && !layout_updated) {
                new_lines.push_back(layout_line);
                layout_updated = true;
            }
            if (in_input && !variant_updated) {
                new_lines.push_back(variant_line);
                variant_updated = true;
            }
            in_input = false;
            new_lines.push_back(std::move(line));
        } else if (in_input && pellum::starts_with(t, "xkb_layout")) {
            new_lines.push_back(layout_line);
            layout_updated = true;
        } else if (in_input && pellum::starts_with(t, "xkb_variant")) {
            new_lines.push_back(variant_line);
            variant_updated = true;
        } else {
            new_lines.push_back(std::move(line));
        }
    }

    auto header_index = [&]() -> size_t {
        for (size_t i = 0; i < new_lines.size(); ++i)
            if (Ini::strip(new_lines[i]) == "[input]") return i;
        return new_lines.size();
    };
    if (has_input && !layout_updated) {
        size_t h = header_index();
        if (!pellum::ends_with(new_lines[h], "\n")) new_lines[h] += "\n";
        new_lines.insert(new_lines.begin() + static_cast<long>(h + 1), layout_line);
    }
    if (has_input && !variant_updated) {
        size_t at = std::min(header_index() + 2, new_lines.size());
        new_lines.insert(new_lines.begin() + static_cast<long>(at), variant_line);
    }
    if (!has_input) new_lines.push_back("\n[input]\n" + layout_line + variant_line);

    std::string out;
    for (const auto& l : new_lines) out += l;
    return out;
}

std::string rewrite_tovrel_config(const std::optional<std::string>& old_text, const std::string& entry) {
    pellum::ordered_json settings = pellum::ordered_json::object();
    if (old_text) settings = parse_settings(*old_text);
    if (!settings.is_object()) throw std::runtime_error("the settings in " + tovrel_config_path() + " are not a JSON object");
    settings["kbd_layouts"] = pellum::ordered_json::array({entry});
    return pellum::dump_pretty(settings, 4);
}

void save_to_wayfire(const std::string& layout, const std::string& variant) {
    try {
        const std::string path = wayfire_config_path();
        // The compositor's settings folder is its own; never created here.
        std::string text = rewrite_wayfire_config(read_if_exists(path), layout, variant);
        pellum::write_file_atomic(path, text);
        pellum::log_line("Saved keyboard to Wayfire config: " + layout + " (" + variant + ")");
    } catch (const std::exception& e) {
        pellum::log_line(std::string("Error saving keyboard to Wayfire: ") + e.what());
    }
}

void save_to_tovrel(const std::string& layout, const std::string& variant) {
    try {
        const std::string path = tovrel_config_path();
        const std::string entry = kbd_entry(layout, variant);
        std::string text = rewrite_tovrel_config(read_if_exists(path), entry);
        pellum::make_dirs(pellum::talvex_config_dir());
        pellum::write_file_atomic(path, text);
        pellum::log_line("Saved keyboard to tovrel config: " + entry);
    } catch (const std::exception& e) {
        pellum::log_line(std::string("Error saving keyboard to tovrel: ") + e.what());
    }
}

}  // namespace keyboard_settings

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

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One line of the rewritten init.conf: its text with its ending, what the
// reader made of it, and whether the wizard composed it.
struct OutLine {
    std::string text;
    Ini::Line::Kind kind;
    bool composed;
    bool input_header = false;
};

std::string leading_space(std::string_view line) {
    return std::string(line.substr(0, line.size() - Ini::lstrip(line).size()));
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

    // A byte-order mark stays in front; the lines are read behind it, as the
    // desktop reads them.
    std::string_view text = *old_text;
    std::string out;
    if (pellum::starts_with(text, kByteOrderMark)) {
        out = kByteOrderMark;
        text.remove_prefix(kByteOrderMark.size());
    }

    // The file as the reader takes it: [input] and its keys are where the
    // reader finds them (a header with text after its "]", a key in other
    // letter case or with ":"), and the further lines of a value belong to it.
    std::vector<OutLine> lines;
    bool in_input = false, has_input = false, layout_done = false, variant_done = false;
    bool dropping = false;  // the further lines of a replaced setting
    size_t last_line = std::string::npos;  // where the file's last line was copied to, if it was
    auto compose = [&](const std::string& line) { lines.push_back({line, Ini::Line::Kind::entry, true}); };
    auto finish_input = [&] {
        if (in_input && !layout_done) compose(layout_line);
        if (in_input && !variant_done) compose(variant_line);
        layout_done = layout_done || in_input;
        variant_done = variant_done || in_input;
    };
    Ini::LineScanner scanner(text);
    for (Ini::Line l; scanner.next(l);) {
        last_line = std::string::npos;
        if (l.kind == Ini::Line::Kind::continuation && dropping) continue;
        if (l.kind != Ini::Line::Kind::continuation && l.kind != Ini::Line::Kind::blank &&
            l.kind != Ini::Line::Kind::comment)
            dropping = false;
        if (l.kind == Ini::Line::Kind::header) {
            if (l.name == "input") {
                in_input = has_input = true;
            } else {
                // Whatever [input] still lacks goes before the next section.
                finish_input();
                in_input = false;
            }
        } else if (in_input && l.kind == Ini::Line::Kind::entry) {
            const std::string key = Ini::lower_key(l.name);
            if (key == "xkb_layout" || key == "xkb_variant") {
                const bool is_layout = key == "xkb_layout";
                compose(is_layout ? layout_line : variant_line);
                (is_layout ? layout_done : variant_done) = true;
                dropping = true;
                continue;
            }
        }
        last_line = lines.size();
        const bool input_header = l.kind == Ini::Line::Kind::header && l.name == "input";
        lines.push_back({std::string(l.text) + "\n", l.kind, false, input_header});
    }
    const char end = text.empty() ? '\n' : text.back();
    if (last_line != std::string::npos && end != '\n' && end != '\r') lines[last_line].text.pop_back();

    auto header_index = [&]() -> size_t {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].input_header) return i;
        return lines.size();
    };
    auto insert_at = [&](size_t at, const std::string& line) {
        if (at > 0 && !pellum::ends_with(lines[at - 1].text, "\n")) lines[at - 1].text += "\n";
        lines.insert(lines.begin() + static_cast<long>(at), OutLine{line, Ini::Line::Kind::entry, true});
    };
    if (has_input && !layout_done) insert_at(header_index() + 1, layout_line);
    if (has_input && !variant_done) {
        size_t at = std::min(header_index() + 2, lines.size());
        // Never between an entry and the further lines of its value.
        for (size_t i = at; i < lines.size(); ++i) {
            const Ini::Line::Kind k = lines[i].kind;
            if (lines[i].composed || (k != Ini::Line::Kind::continuation && k != Ini::Line::Kind::blank &&
                                      k != Ini::Line::Kind::comment))
                break;
            if (k == Ini::Line::Kind::continuation) at = i + 1;
        }
        insert_at(at, variant_line);
    }

    // A composed line takes the indentation of the next line the reader
    // counts, so that neither becomes a further line of the other's value.
    std::string next_indent;
    for (size_t i = lines.size(); i-- > 0;) {
        OutLine& line = lines[i];
        if (line.composed) line.text.insert(0, next_indent);
        else if (line.kind != Ini::Line::Kind::blank && line.kind != Ini::Line::Kind::comment)
            next_indent = leading_space(line.text);
    }

    for (const auto& l : lines) out += l.text;
    if (!has_input) out += "\n[input]\n" + layout_line + variant_line;
    return out;
}

std::string rewrite_tovrel_config(const std::optional<std::string>& old_text, const std::string& entry) {
    pellum::ordered_json settings = pellum::ordered_json::object();
    if (old_text) settings = parse_settings(*old_text);
    if (!settings.is_object()) throw std::runtime_error("the settings in " + tovrel_config_path() + " are not a JSON object");
    settings["kbd_layouts"] = pellum::ordered_json::array({entry});
    // Wide and deep within the nesting bound, the indentation would make
    // the file hundreds of times larger: it then stays as it is.
    return pellum::dump_for_rewrite(settings, old_text ? old_text->size() : 0, tovrel_config_path(), 4);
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

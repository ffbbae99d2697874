#include "mimeapps_file.hpp"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/atomic_leftovers.hpp"
#include "core/ini.hpp"
#include "os_files.hpp"

using pellum::Ini;

namespace {

constexpr std::string_view default_section = "Default Applications";
constexpr std::string_view added_section = "Added Associations";
constexpr std::string_view initial_text = "[Default Applications]\n[Added Associations]\n[Removed Associations]\n";

std::string_view leading_space(std::string_view line) { return line.substr(0, line.size() - Ini::lstrip(line).size()); }

void terminate_line(std::string& line) {
    if (line.empty() || line.back() != '\n') line += '\n';
}

}  // namespace

void MimeappsFile::read_defaults(const std::string& path, DefaultsMap& into) {
    if (!path_exists(path)) return;
    std::string text;
    // A file that cannot be opened counts as one without sections.
    if (read_whole(path, text) != 0) return;
    Ini ini = Ini::parse(text, path);
    if (!ini.section(default_section)) return;
    for (auto& [key, value] : ini.items(default_section))
        if (!into.contains(key)) into.put(std::move(key), std::move(value));
}

void MimeappsFile::create_if_missing(const MimeappsLock& lock) const {
    const std::string& target = lock.target();
    if (path_exists(target)) return;
    // A link stays a link: the file is made where it points, and a target
    // whose folder is missing is a failure to report, not a reason to
    // replace the link.
    pellum::write_file_atomic(target, initial_text, 0666);
}

void MimeappsFile::write(const MimeappsLock& lock, std::string_view text) {
    pellum::remove_atomic_leftovers(lock.target());
    pellum::write_file_atomic(lock.target(), text, 0666);
}

bool MimeappsFile::set_default(const MimeappsLock& lock, const std::string& mime_type,
                               const std::string& desktop_file) const {
    if (!path_exists(path_)) return false;
    std::string text;
    if (int err = read_whole(path_, text)) throw OsError(err, path_);
    if (!Ini::valid_utf8(text)) throw std::runtime_error(path_ + " is not valid UTF-8");

    // The file as lines, each keeping its line feed (the last may lack it),
    // and what the reader makes of each.
    std::vector<std::string> lines;
    std::vector<Ini::Line> read;
    const std::string wanted = Ini::lower_key(mime_type);
    bool in_default = false, in_added = false;
    long default_idx = -1, added_idx = -1, default_header = -1, added_header = -1;
    std::string added_value;
    Ini::LineScanner scanner(text);
    for (Ini::Line l; scanner.next(l);) {
        const long i = static_cast<long>(lines.size());
        lines.emplace_back(l.text);
        lines.back() += '\n';
        read.push_back(l);
        if (l.kind == Ini::Line::Kind::header) {
            in_default = l.name == default_section;
            in_added = l.name == added_section;
            if (in_default && default_header < 0) default_header = i;
            if (in_added && added_header < 0) added_header = i;
        } else if (l.kind == Ini::Line::Kind::entry && Ini::lower_key(l.name) == wanted) {
            // The last one counts, as the last line of a key always has.
            if (in_default) default_idx = i;
            else if (in_added) {
                added_idx = i;
                added_value = l.value;
            }
        }
    }
    if (!lines.empty() && text.back() != '\n' && text.back() != '\r') lines.back().pop_back();

    // The further lines of the default being replaced belong to its old
    // value; left in place they would continue the new one.
    if (default_idx >= 0) {
        for (auto i = static_cast<size_t>(default_idx) + 1; i < read.size();) {
            const Ini::Line::Kind k = read[i].kind;
            if (k != Ini::Line::Kind::continuation && k != Ini::Line::Kind::blank && k != Ini::Line::Kind::comment)
                break;
            if (k != Ini::Line::Kind::continuation) {
                ++i;
                continue;
            }
            lines.erase(lines.begin() + static_cast<long>(i));
            read.erase(read.begin() + static_cast<long>(i));
            for (long* idx : {&added_idx, &default_header, &added_header})
                if (*idx > static_cast<long>(i)) --*idx;
        }
    }

    // A new line takes the indentation of the entry it lands above, so that
    // entry does not turn into a continuation of the new one.
    auto indent_before = [&](long at) -> std::string {
        for (size_t i = static_cast<size_t>(at); i < read.size(); ++i) {
            if (read[i].kind == Ini::Line::Kind::blank || read[i].kind == Ini::Line::Kind::comment) continue;
            if (read[i].kind == Ini::Line::Kind::entry) return std::string(leading_space(read[i].text));
            break;
        }
        return {};
    };
    auto insert_after = [&](long at, std::string line) {
        terminate_line(lines[static_cast<size_t>(at)]);
        line.insert(0, indent_before(at + 1));
        lines.insert(lines.begin() + at + 1, std::move(line));
        read.insert(read.begin() + at + 1, Ini::Line{});
    };
    auto append_section = [&](std::string_view header, std::string line) {
        if (!lines.empty()) terminate_line(lines.back());
        lines.push_back(std::string(header) + "\n");
        lines.push_back(std::move(line));
    };
    // A replaced line keeps its own indentation, for the same reason.
    auto replace = [&](long at, std::string line) {
        const auto i = static_cast<size_t>(at);
        lines[i] = std::string(leading_space(read[i].text)) + line;
    };

    const std::string default_line = mime_type + "=" + desktop_file + "\n";
    if (default_idx >= 0) {
        replace(default_idx, default_line);
    } else if (default_header >= 0) {
        insert_after(default_header, default_line);
        if (added_idx > default_header) ++added_idx;
        if (added_header > default_header) ++added_header;
    } else {
        append_section("[Default Applications]", default_line);
    }

    if (added_idx >= 0) {
        std::vector<std::string> added_apps;
        for (size_t start = 0;;) {
            size_t semi = added_value.find(';', start);
            added_apps.emplace_back(added_value.substr(start, semi == std::string::npos ? semi : semi - start));
            if (semi == std::string::npos) break;
            start = semi + 1;
        }
        bool listed = false;
        for (const auto& a : added_apps) listed = listed || a == desktop_file;
        if (!listed) added_apps.insert(added_apps.begin(), desktop_file);
        std::string updated = mime_type + "=";
        for (size_t i = 0; i < added_apps.size(); ++i) {
            if (i) updated += ';';
            updated += added_apps[i];
        }
        replace(added_idx, updated + "\n");
    } else {
        std::string added_line = mime_type + "=" + desktop_file + ";\n";
        if (added_header >= 0) insert_after(added_header, std::move(added_line));
        else append_section("[Added Associations]", std::move(added_line));
    }

    std::string out;
    out.reserve(text.size() + 2 * default_line.size() + 64);
    for (const auto& l : lines) out += l;
    write(lock, out);
    return true;
}

bool MimeappsFile::remove_default(const MimeappsLock& lock, const std::string& mime_type) const {
    if (!path_exists(path_)) return false;
    std::string text;
    // A file we cannot read is left as it is, never replaced by an empty one.
    if (int err = read_whole(path_, text)) throw OsError(err, path_);
    Ini ini = Ini::parse(text, path_);
    if (Ini::Section* s = ini.section(default_section)) s->remove(Ini::lower_key(mime_type));
    write(lock, ini.to_string());
    return true;
}

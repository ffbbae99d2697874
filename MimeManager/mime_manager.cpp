#include "mime_manager.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_set>

#include "core/atomic_file.hpp"
#include "core/ini.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

using pellum::Ini;

namespace {

constexpr std::string_view desktop_suffix = ".desktop";
constexpr std::string_view default_section = "Default Applications";
constexpr std::string_view default_header = "[Default Applications]";
constexpr std::string_view added_header = "[Added Associations]";
constexpr std::string_view initial_mimeapps = "[Default Applications]\n[Added Associations]\n[Removed Associations]\n";

// "[Errno 13] Permission denied: '/path'": the error number, the system's
// message and the path, the way the desktop's tools have always said it.
std::string os_error_text(int err, const std::string& path) {
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + pellum::render_quoted(path);
}

std::system_error os_error(int err, const std::string& path) {
    return std::system_error(err, std::generic_category(), os_error_text(err, path));
}

// The message of an error for a diagnostic line.
std::string describe(const std::exception& e) {
    if (auto* se = dynamic_cast<const std::system_error*>(&e)) {
        // std::system_error appends ": <message>" to what we gave it.
        std::string w = se->what();
        std::string tail = ": " + se->code().message();
        if (w.size() > tail.size() && w.compare(w.size() - tail.size(), tail.size(), tail) == 0)
            w.resize(w.size() - tail.size());
        return w;
    }
    return e.what();
}

bool path_exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// Joins with exactly one separator; an absolute second part stands alone.
std::string join_path(const std::string& a, std::string_view b) {
    if (!b.empty() && b.front() == '/') return std::string(b);
    if (a.empty()) return std::string(b);
    std::string out;
    out.reserve(a.size() + b.size() + 1);
    out += a;
    if (out.back() != '/') out += '/';
    out += b;
    return out;
}

// The expansion of "~": $HOME (even when empty), else the user database.
std::string home_directory() {
    std::string home;
    if (const char* h = ::getenv("HOME")) home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    while (!home.empty() && home.back() == '/') home.pop_back();
    return home.empty() ? "/" : home;
}

// Reads a whole file into `out`; returns 0 or the error number. `dir_fd`
// (with a name relative to it) spares the kernel the walk of the full path.
// The size from fstat lets one read take the whole file: asking for one byte
// more than the size and getting exactly the size means the end was reached.
int read_whole(const std::string& path, std::string& out, int dir_fd = AT_FDCWD, const char* name = nullptr) {
    out.clear();
    int fd = ::openat(dir_fd, name ? name : path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return e;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    size_t want = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
    size_t used = 0;
    for (;;) {
        if (out.size() < used + want) out.resize(used + want);
        ssize_t n = ::read(fd, out.data() + used, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            out.clear();
            return e;
        }
        used += static_cast<size_t>(n);
        if (n == 0 || (S_ISREG(st.st_mode) && used == static_cast<size_t>(st.st_size))) break;
        want = std::max<size_t>(want, 4096);
    }
    out.resize(used);
    ::close(fd);
    return 0;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Length of the line boundary at s[i] (LF, CR, CR LF, VT, FF, 0x1C..0x1E,
// NEL, U+2028, U+2029), or 0.
inline size_t boundary_at(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
        case '\n': case '\v': case '\f': case 0x1C: case 0x1D: case 0x1E: return 1;
        case '\r': return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
        case 0xC2: return (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) ? 2 : 0;
        case 0xE2:
            return (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                    (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
                       ? 3
                       : 0;
        default: return 0;
    }
}

struct BoundaryTable {
    bool maybe[256] = {};
    BoundaryTable() {
        for (unsigned char c : {'\n', '\v', '\f', '\r', '\x1c', '\x1d', '\x1e'}) maybe[c] = true;
        maybe[0xC2] = maybe[0xE2] = true;
    }
};
const BoundaryTable boundary_table;

std::vector<std::string> split_mime_list(std::string_view value) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= value.size()) {
        size_t semi = value.find(';', start);
        if (semi == std::string_view::npos) semi = value.size();
        if (semi > start) out.emplace_back(value.substr(start, semi - start));
        start = semi + 1;
    }
    return out;
}

// Why a name cannot be written into mimeapps.list, or "" when it can. A line
// feed would add lines of its own; brackets and "=" change how the line
// reads; the rest would make the file one the reader rejects.
std::string unsafe_reason(std::string_view text, bool is_mime_type) {
    if (!Ini::valid_utf8(text)) return "is not valid UTF-8";
    if (is_mime_type && text.empty()) return "is empty";
    if (is_mime_type && (Ini::space_at(text) || Ini::space_before_end(text))) return "has white space at an end";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1_control = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (c < 0x20 || c == 0x7F || c1_control) return "holds a control character";
        if (c == '[' || c == ']' || c == '=') return std::string("holds \"") + static_cast<char>(c) + "\"";
        if (is_mime_type && c == ':') return "holds \":\"";
        if (!is_mime_type && c == '%') return "holds \"%\"";
    }
    return {};
}

// A file held as lines, each keeping its line feed (the last may lack it).
std::vector<std::string> split_keeping_newlines(std::string_view text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(pos));
            break;
        }
        std::string line(text.substr(pos, end - pos));
        line += '\n';
        lines.push_back(std::move(line));
        pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

std::string_view without_newline(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

void terminate_line(std::string& line) {
    if (line.empty() || line.back() != '\n') line += '\n';
}

}  // namespace

// ---- construction and protected types -----------------------------------

MimeManager::MimeManager()
    : user_home(home_directory()),
      system_mime_dir("/usr/share/applications"),
      user_mime_dir(join_path(user_home, ".local/share/applications")),
      user_config_dir(join_path(user_home, ".config")),
      system_mimeapps("/usr/share/applications/mimeapps.list"),
      user_mimeapps(join_path(user_config_dir, "mimeapps.list")) {
    pellum::make_dirs(user_mime_dir);
    pellum::make_dirs(user_config_dir);
    if (!path_exists(user_mimeapps)) pellum::write_file_atomic(user_mimeapps, initial_mimeapps, 0666);
}

std::vector<std::string> MimeManager::get_system_critical_mimes() {
    return {"application/x-vorp", "application/x-vosc", "inode/directory"};
}

bool MimeManager::is_system_critical(std::string_view mime_type) {
    for (const auto& m : get_system_critical_mimes())
        if (m == mime_type) return true;
    return false;
}

// ---- desktop entries ----------------------------------------------------

std::string MimeManager::repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 16);
    size_t i = 0;
    while (i < bytes.size()) {
        size_t run = i;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        out.append(bytes.data() + i, run - i);
        i = run;
        if (i >= bytes.size()) break;
        int n = Ini::utf8_sequence(bytes.substr(i));
        if (n > 0) {
            out.append(bytes.data() + i, static_cast<size_t>(n));
            i += static_cast<size_t>(n);
        } else {
            out += "\xEF\xBF\xBD";
            i += static_cast<size_t>(-n);
        }
    }
    return out;
}

MimeManager::Application MimeManager::_extract_desktop_entries(std::string_view content) {
    Application app;
    bool in_desktop_entry = false;
    auto handle = [&](std::string_view raw) {
        std::string_view line = Ini::lstrip(raw);
        if (line.empty()) return;
        // Only a header or one of the five keys can change anything; most
        // lines (localised names, comments, other keys) start otherwise.
        const char first = line.front();
        if (first != '[' && (!in_desktop_entry || (first != 'N' && first != 'E' && first != 'I' && first != 'M')))
            return;
        line = Ini::rstrip(line);
        if (line == "[Desktop Entry]") {
            in_desktop_entry = true;
            return;
        }
        if (first == '[' && line.back() == ']') {
            in_desktop_entry = false;
            return;
        }
        if (!in_desktop_entry) return;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view key = Ini::strip(line.substr(0, eq));
        // Only five keys are read; test the length first, most lines are others.
        switch (key.size()) {
            case 4:
                if (key == "Name") app.Name = Ini::strip(line.substr(eq + 1));
                else if (key == "Exec") app.Exec = Ini::strip(line.substr(eq + 1));
                else if (key == "Icon") app.Icon = Ini::strip(line.substr(eq + 1));
                break;
            case 8:
                if (key == "MimeType") app.MimeType = split_mime_list(Ini::strip(line.substr(eq + 1)));
                break;
            case 9:
                if (key == "NoDisplay") app.NoDisplay = ascii_iequals(Ini::strip(line.substr(eq + 1)), "true");
                break;
            default: break;
        }
    };
    size_t start = 0;
    const size_t n = content.size();
    for (size_t i = 0; i < n;) {
        if (!boundary_table.maybe[static_cast<unsigned char>(content[i])]) {
            ++i;
            continue;
        }
        size_t b = boundary_at(content, i);
        if (!b) {
            ++i;
            continue;
        }
        handle(content.substr(start, i - start));
        i += b;
        start = i;
    }
    if (start < n) handle(content.substr(start));
    return app;
}

std::optional<MimeManager::Application> MimeManager::_parse_desktop_file(const std::string& filepath) const {
    std::string buffer;
    return read_desktop_file(filepath, AT_FDCWD, nullptr, buffer, nullptr);
}

void MimeManager::repair_fields(Application& app) {
    auto repair = [](std::string& field) {
        if (!Ini::valid_utf8(field)) field = repair_utf8(field);
    };
    repair(app.Name);
    repair(app.Exec);
    repair(app.Icon);
    for (auto& type : app.MimeType) repair(type);
}

MimeManager::Application MimeManager::read_entries(std::string_view bytes) {
    // Line boundaries, white space, "[", "]", "=" and ";" are never part of
    // an ill-formed sequence, so reading the raw bytes and repairing only the
    // texts kept gives what reading the repaired text gives, without a pass
    // over the whole file.
    Application app = _extract_desktop_entries(bytes);
    repair_fields(app);
    return app;
}

std::optional<MimeManager::Application> MimeManager::read_desktop_file(const std::string& filepath, int dir_fd,
                                                                       const char* name, std::string& buffer,
                                                                       std::string* error) {
    if (int err = read_whole(filepath, buffer, dir_fd, name)) {
        std::string line = "Error parsing " + filepath + ": " + os_error_text(err, filepath);
        if (error) *error = std::move(line);
        else pellum::log_error_line(line);
        return std::nullopt;
    }
    Application app = read_entries(buffer);
    if (app.MimeType.empty() || app.NoDisplay) return std::nullopt;
    app.Path = filepath;
    app.IsVorp = filepath.find(".vorp.") != std::string::npos;
    return app;
}

MimeManager::ApplicationMap MimeManager::scan_directory(const std::string& directory, bool vorp_only) const {
    ApplicationMap apps;
    if (!path_exists(directory)) return apps;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) throw os_error(errno, directory);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!pellum::ends_with(name, desktop_suffix)) continue;
        if (vorp_only && name.find(".vorp.") == std::string_view::npos) continue;
        names.emplace_back(name);
    }
    const int dir_fd = ::dirfd(dir);
    const size_t count = names.size();
    std::vector<std::optional<Application>> records(count);
    std::vector<std::string> errors(count);
    std::vector<std::string> paths(count);
    for (size_t i = 0; i < count; ++i) paths[i] = join_path(directory, names[i]);

    // Opening and reading thousands of small files is the kernel's work; a
    // few threads overlap it. The results are used in listing order, so
    // records and error lines come out as from one reader.
    // An error in any range (out of memory) is kept and raised here once
    // every thread has been joined, so it ends the command like any other.
    const size_t threads = count >= 256 ? std::min<size_t>(4, std::max(1u, std::thread::hardware_concurrency())) : 1;
    std::vector<std::exception_ptr> failures(threads);
    auto read_range = [&](size_t first, size_t step) {
        try {
            std::string buffer;
            for (size_t i = first; i < count; i += step)
                records[i] = read_desktop_file(paths[i], dir_fd, names[i].c_str(), buffer, &errors[i]);
        } catch (...) {
            failures[first] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    try {
        for (size_t t = 1; t < threads; ++t) workers.emplace_back(read_range, t, threads);
    } catch (const std::system_error&) {
        // No thread to be had: the remaining ranges are read here.
        for (size_t t = workers.size() + 1; t < threads; ++t) read_range(t, threads);
    }
    read_range(0, threads);
    for (auto& w : workers) w.join();
    ::closedir(dir);
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);

    apps.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (!errors[i].empty()) pellum::log_error_line(errors[i]);
        if (records[i]) apps.put(std::move(names[i]), std::move(*records[i]));
    }
    return apps;
}

MimeManager::ApplicationMap MimeManager::_get_desktop_files(const std::string& directory) const {
    return scan_directory(directory, false);
}

MimeManager::ApplicationMap MimeManager::_get_vorp_desktop_files() const {
    return scan_directory(join_path(user_home, ".local/share/applications"), true);
}

MimeManager::ApplicationMap MimeManager::get_installed_applications() const {
    ApplicationMap system_apps = _get_desktop_files(system_mime_dir);
    ApplicationMap user_apps = _get_desktop_files(user_mime_dir);
    ApplicationMap vorp_apps = _get_vorp_desktop_files();

    // Later sources win; a name keeps the position it was first seen at.
    ApplicationMap apps = std::move(system_apps);
    apps.reserve(apps.size() + vorp_apps.size() + user_apps.size());
    for (auto& [name, app] : vorp_apps.items()) apps.put(std::move(name), std::move(app));
    for (auto& [name, app] : user_apps.items()) apps.put(std::move(name), std::move(app));
    return apps;
}

std::optional<MimeManager::Application> MimeManager::get_application_info(const std::string& desktop_file) const {
    ApplicationMap apps = get_installed_applications();
    if (Application* a = apps.find(desktop_file)) return std::move(*a);
    if (!pellum::ends_with(desktop_file, desktop_suffix)) {
        if (Application* a = apps.find(desktop_file + std::string(desktop_suffix))) return std::move(*a);
    }
    const std::string with_ext = desktop_file + std::string(desktop_suffix);
    for (const std::string& path : {desktop_file, join_path(system_mime_dir, desktop_file),
                                    join_path(system_mime_dir, with_ext), join_path(user_mime_dir, desktop_file),
                                    join_path(user_mime_dir, with_ext)}) {
        if (path_exists(path)) return _parse_desktop_file(path);
    }
    return std::nullopt;
}

// ---- defaults and the MIME index -----------------------------------------

MimeManager::MimeIndex MimeManager::get_mime_types() const {
    MimeIndex index;
    ApplicationMap apps = get_installed_applications();
    for (const auto& [name, app] : apps.items())
        for (const auto& type : app.MimeType) index.slot(type).push_back(name);
    return index;
}

void MimeManager::read_defaults_from(const std::string& path, DefaultsMap& into) const {
    if (!path_exists(path)) return;
    std::string text;
    // A file that cannot be opened counts as one without sections.
    if (read_whole(path, text) != 0) return;
    Ini ini = Ini::parse(text, path);
    if (!ini.section(default_section)) return;
    for (auto& [key, value] : ini.items(default_section))
        if (!into.contains(key)) into.put(std::move(key), std::move(value));
}

MimeManager::DefaultsMap MimeManager::get_default_applications() const {
    DefaultsMap defaults;
    read_defaults_from(user_mimeapps, defaults);
    read_defaults_from(system_mimeapps, defaults);
    return defaults;
}

std::optional<std::string> MimeManager::get_default_for_file(const std::string& file_path) const {
    std::optional<std::string> mime = get_mime_type_for_file(file_path);
    if (!mime || mime->empty()) return std::nullopt;
    DefaultsMap defaults = get_default_applications();
    if (std::string* v = defaults.find(*mime)) return std::move(*v);
    return std::nullopt;
}

// ---- rewriting the user's mimeapps.list -----------------------------------

void MimeManager::write_user_mimeapps(std::string_view text) const {
    pellum::write_file_atomic(user_mimeapps, text, 0666);
}

bool MimeManager::set_default_application(const std::string& mime_type, const std::string& desktop_file) const {
    if (is_system_critical(mime_type)) {
        pellum::log_error_line("Warning: " + mime_type +
                               " is a system critical MIME type. Cannot change default application for this type.");
        return false;
    }
    const std::string prefix = "Error setting default application: ";
    for (bool is_mime : {true, false}) {
        const std::string& text = is_mime ? mime_type : desktop_file;
        std::string why = unsafe_reason(text, is_mime);
        if (!why.empty()) {
            pellum::log_error_line(prefix + (is_mime ? "the MIME type " : "the desktop file name ") +
                                   pellum::render_quoted(text) + " " + why + " and cannot be written to " +
                                   user_mimeapps);
            return false;
        }
    }
    if (!path_exists(user_mimeapps)) return false;

    try {
        std::string text;
        if (int err = read_whole(user_mimeapps, text)) throw os_error(err, user_mimeapps);
        if (!Ini::valid_utf8(text)) throw std::runtime_error(user_mimeapps + " is not valid UTF-8");
        std::vector<std::string> lines = split_keeping_newlines(text);

        // Find the type's line in each section the way the reader finds keys:
        // trimmed, lower-cased, before the first "=" or ":"; a line indented
        // under an entry continues that entry and is no key.
        const std::string wanted = Ini::lower_key(mime_type);
        bool in_default = false, in_added = false, entry_open = false;
        size_t entry_indent = 0;
        long default_idx = -1, added_idx = -1;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string_view content = without_newline(lines[i]);
            std::string_view s = Ini::strip(content);
            if (s == default_header || s == added_header || (!s.empty() && s.front() == '[' && s.back() == ']')) {
                in_default = s == default_header;
                in_added = s == added_header;
                entry_open = false;
                continue;
            }
            if (s.empty() || s.front() == '#' || s.front() == ';') continue;
            size_t indent = Ini::indent_width(content);
            if (entry_open && indent > entry_indent) continue;
            entry_indent = indent;
            size_t delim = s.find_first_of("=:");
            std::string_view key = delim == std::string_view::npos ? std::string_view{} : Ini::rstrip(s.substr(0, delim));
            entry_open = !key.empty();
            if (key.empty() || Ini::lower_key(key) != wanted) continue;
            if (in_default) default_idx = static_cast<long>(i);
            else if (in_added) added_idx = static_cast<long>(i);
        }

        auto find_header = [&](std::string_view header) -> long {
            for (size_t i = 0; i < lines.size(); ++i)
                if (Ini::strip(without_newline(lines[i])) == header) return static_cast<long>(i);
            return -1;
        };
        auto insert_after = [&](long at, std::string line) {
            terminate_line(lines[static_cast<size_t>(at)]);
            lines.insert(lines.begin() + at + 1, std::move(line));
        };
        auto append_section = [&](std::string_view header, std::string line) {
            if (!lines.empty()) terminate_line(lines.back());
            lines.push_back(std::string(header) + "\n");
            lines.push_back(std::move(line));
        };

        std::string default_line = mime_type + "=" + desktop_file + "\n";
        if (default_idx >= 0) {
            lines[static_cast<size_t>(default_idx)] = std::move(default_line);
        } else if (long h = find_header(default_header); h >= 0) {
            insert_after(h, std::move(default_line));
            if (added_idx > h) ++added_idx;
        } else {
            append_section(default_header, std::move(default_line));
        }

        if (added_idx >= 0) {
            std::string& line = lines[static_cast<size_t>(added_idx)];
            std::string_view content = without_newline(line);
            std::string_view value = Ini::strip(content.substr(content.find_first_of("=:") + 1));
            std::vector<std::string> added_apps;
            for (size_t start = 0;;) {
                size_t semi = value.find(';', start);
                added_apps.emplace_back(value.substr(start, semi == std::string_view::npos ? semi : semi - start));
                if (semi == std::string_view::npos) break;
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
            line = updated + "\n";
        } else {
            std::string added_line = mime_type + "=" + desktop_file + ";\n";
            if (long h = find_header(added_header); h >= 0) insert_after(h, std::move(added_line));
            else append_section(added_header, std::move(added_line));
        }

        std::string out;
        out.reserve(text.size() + 2 * default_line.size() + 64);
        for (const auto& l : lines) out += l;
        write_user_mimeapps(out);
    } catch (const std::exception& e) {
        pellum::log_error_line(prefix + describe(e));
        return false;
    }

    pellum::RunOptions opts;
    opts.capture = false;
    pellum::RunResult r = pellum::run({"xdg-mime", "default", desktop_file, mime_type}, opts);
    if (r.not_found || r.spawn_failed) {
        pellum::log_error_line(prefix + r.failure_text("xdg-mime"));
        return false;
    }
    return true;
}

bool MimeManager::remove_default_application(const std::string& mime_type) const {
    if (is_system_critical(mime_type)) {
        pellum::log_error_line("Warning: " + mime_type +
                               " is a system critical MIME type. Cannot remove default application for this type.");
        return false;
    }
    if (!path_exists(user_mimeapps)) return false;
    const std::string prefix = "Error removing default application: ";
    try {
        std::string text;
        // A file we cannot read is left as it is, never replaced by an empty one.
        if (int err = read_whole(user_mimeapps, text)) throw os_error(err, user_mimeapps);
        Ini ini = Ini::parse(text, user_mimeapps);
        if (Ini::Section* s = ini.section(default_section)) s->remove(Ini::lower_key(mime_type));
        write_user_mimeapps(ini.to_string());
    } catch (const std::exception& e) {
        pellum::log_error_line(prefix + describe(e));
        return false;
    }
    return true;
}

// ---- the desktop's MIME tools ---------------------------------------------

std::optional<std::string> MimeManager::get_mime_type_for_file(const std::string& file_path) const {
    const std::vector<std::string> argv = {"xdg-mime", "query", "filetype", file_path};
    pellum::RunResult r = pellum::run(argv);
    // Its messages are ours to pass on.
    if (!r.err.empty()) (void)!::write(2, r.err.data(), r.err.size());
    std::string failure;
    if (!r.exited()) failure = r.failure_text("xdg-mime");
    else if (r.exit_code != 0)
        failure = "Command " + pellum::render_list(argv) + " returned non-zero exit status " +
                  std::to_string(r.exit_code) + ".";
    else if (!Ini::valid_utf8(r.out)) failure = "the output of xdg-mime is not valid UTF-8";
    if (!failure.empty()) {
        pellum::log_error_line("Error determining MIME type: " + failure);
        return std::nullopt;
    }
    return std::string(Ini::strip(r.out));
}

bool MimeManager::open_with_default(const std::string& file_path) const {
    if (pellum::spawn_detached({"xdg-open", file_path}) < 0) {
        int err = errno;
        pellum::log_error_line("Error opening file: " + os_error_text(err, "xdg-open"));
        return false;
    }
    return true;
}

// ---- categories -------------------------------------------------------------

MimeManager::CategoryTable MimeManager::get_mime_categories() {
    return {
        {"text_viewer",
         {"text/plain", "text/markdown", "text/x-python", "text/x-c", "text/x-c++", "text/x-java", "text/x-javascript",
          "text/x-shellscript", "text/x-log", "text/x-diff", "text/x-cmake", "text/x-makefile", "text/csv",
          "text/tab-separated-values", "text/calendar"}},
        {"document_viewer",
         {"application/pdf", "application/postscript", "application/epub+zip", "application/x-mobipocket-ebook",
          "application/x-fictionbook+xml", "application/vnd.comicbook+zip", "application/vnd.comicbook-rar"}},
        {"document_editor",
         {"application/msword", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
          "application/vnd.oasis.opendocument.text", "application/rtf", "application/vnd.ms-excel",
          "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
          "application/vnd.oasis.opendocument.spreadsheet", "application/vnd.ms-powerpoint",
          "application/vnd.openxmlformats-officedocument.presentationml.presentation",
          "application/vnd.oasis.opendocument.presentation"}},
        {"image_viewer",
         {"image/jpeg", "image/png", "image/gif", "image/webp", "image/svg+xml", "image/tiff", "image/bmp",
          "image/x-icon", "image/vnd.microsoft.icon", "image/heif", "image/heic", "image/avif"}},
        {"image_editor",
         {"image/vnd.adobe.photoshop", "image/x-xcf", "image/x-gimp-xcf", "image/x-adobe-dng", "image/x-canon-cr2",
          "image/x-nikon-nef", "image/x-sony-arw", "image/x-fuji-raf"}},
        {"audio_player",
         {"audio/mpeg", "audio/ogg", "audio/wav", "audio/flac", "audio/x-wav", "audio/aac", "audio/x-m4a",
          "audio/mp4", "audio/x-opus+ogg", "audio/x-vorbis+ogg", "audio/x-matroska"}},
        {"video_player",
         {"video/mp4", "video/webm", "video/x-matroska", "video/quicktime", "video/x-msvideo", "video/mpeg",
          "video/ogg", "video/3gpp", "video/x-ms-wmv", "video/x-flv"}},
        {"web_browser",
         {"text/html", "text/xml", "application/xhtml+xml", "x-scheme-handler/http", "x-scheme-handler/https",
          "application/x-extension-htm", "application/x-extension-html"}},
        {"archive_manager",
         {"application/zip", "application/x-rar-compressed", "application/x-tar", "application/gzip",
          "application/x-7z-compressed", "application/x-bzip", "application/x-bzip2", "application/x-xz",
          "application/java-archive", "application/x-compressed-tar", "application/x-lzma-compressed-tar"}},
        {"email_client",
         {"message/rfc822", "x-scheme-handler/mailto", "application/mbox", "application/x-extension-eml"}},
        {"calendar", {"text/calendar", "x-scheme-handler/webcal", "application/vnd.microsoft.portable-executable"}},
    };
}

bool MimeManager::set_default_for_category(const std::string& category, const std::string& desktop_file) const {
    const CategoryTable table = get_mime_categories();
    const std::vector<std::string>* types = nullptr;
    for (const auto& [name, list] : table)
        if (name == category) types = &list;
    if (!types) return false;
    size_t processed = 0;
    bool failed = false;
    for (const auto& type : *types) {
        if (is_system_critical(type)) continue;
        if (set_default_application(type, desktop_file)) ++processed;
        else failed = true;
    }
    return !failed && processed > 0;
}

MimeManager::AppsByCategory MimeManager::get_apps_by_category() const {
    const CategoryTable table = get_mime_categories();
    const MimeIndex index = get_mime_types();
    const ApplicationMap apps = get_installed_applications();
    AppsByCategory result;
    result.reserve(table.size());
    for (const auto& [category, types] : table) {
        std::vector<std::string_view> names;
        std::unordered_set<std::string_view> seen;
        for (const auto& type : types)
            if (const auto* listed = index.find(type))
                for (const auto& name : *listed)
                    if (seen.insert(name).second) names.push_back(name);
        std::vector<Summary> summaries;
        for (auto name : names) {
            std::string key(name);
            if (const Application* a = apps.find(key)) summaries.push_back({std::move(key), a->Name, a->Icon});
        }
        result.emplace_back(category, std::move(summaries));
    }
    return result;
}

MimeManager::DefaultsByCategory MimeManager::get_current_defaults_by_category() const {
    const CategoryTable table = get_mime_categories();
    const DefaultsMap defaults = get_default_applications();
    const ApplicationMap apps = get_installed_applications();
    DefaultsByCategory result;
    result.reserve(table.size());
    for (const auto& [category, types] : table) {
        std::vector<std::pair<std::string, int>> counts;  // in order of first counting
        for (const auto& type : types) {
            const std::string* value = defaults.find(type);
            if (!value) continue;
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *value; });
            if (it == counts.end()) counts.emplace_back(*value, 1);
            else ++it->second;
        }
        if (counts.empty()) {
            result.emplace_back(category, std::nullopt);
            continue;
        }
        const auto* winner = &counts.front();
        for (const auto& c : counts)
            if (c.second > winner->second) winner = &c;
        if (const Application* a = apps.find(winner->first))
            result.emplace_back(category, Summary{winner->first, a->Name, a->Icon});
        else
            result.emplace_back(category, Summary{winner->first, winner->first, ""});
    }
    return result;
}

/*
 * Turns folders of desktop files into application records. read_folder lists a folder and shares
 * the names among up to four threads; each file goes through read_file, which loads the bytes, has
 * them parsed and mended by read_entries, and drops records that are not to be offered. Names,
 * error texts and stored records all share the listing index, so threads write to separate slots
 * without a lock and the order survives. find answers from the merged listing first and looks for
 * a file on disk only when that has no match.
 */
#include "desktop_entries.hpp"

#include <algorithm>
#include <dirent.h>
#include <exception>
#include <system_error>
#include <thread>

#include "core/ini.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "os_files.hpp"

using pellum::Ini;

namespace {

constexpr std::string_view desktop_suffix = ".desktop";

// Folds only A to Z, whatever the locale; other bytes must be equal. "TRUE" and "True" both match
// "true".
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
    // The cast matters: where char is signed, 0xC2 and 0xE2 would be negative and never reach
    // their cases.
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
        case '\n': case '\v': case '\f': case 0x1C: case 0x1D: case 0x1E: return 1;
        // CR LF is one boundary of two bytes; counting it as two would hand on an extra empty
        // line.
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

// A quick first test for the scan in extract: false means the byte cannot begin a boundary, true
// means boundary_at must be asked. Every byte with a case in boundary_at has to be marked here, or
// that boundary would be passed over.
struct BoundaryTable {
    bool maybe[256] = {};
    BoundaryTable() {
        for (unsigned char c : {'\n', '\v', '\f', '\r', '\x1c', '\x1d', '\x1e'}) maybe[c] = true;
        maybe[0xC2] = maybe[0xE2] = true;
    }
};
const BoundaryTable boundary_table;

// Empty items are dropped, so "text/plain;;text/html;" gives two types. Items are not trimmed.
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

}  // namespace

DesktopEntries::DesktopEntries(std::string system_dir, std::string user_dir, std::string vorp_dir)
    : system_dir_(std::move(system_dir)), user_dir_(std::move(user_dir)), vorp_dir_(std::move(vorp_dir)) {}

// Copies runs of ASCII whole and examines only what lies between them. The sign of utf8_sequence's
// result tells the cases apart: positive is the length of a good sequence, negative the length of
// a bad one, which becomes a single U+FFFD however many bytes it has.
std::string DesktopEntries::repair_utf8(std::string_view bytes) {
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

// Fields that the text does not set keep their defaults, so a missing Name stays "Unknown", while
// "Name=" makes it empty. When a key is repeated, the last line wins.
Application DesktopEntries::extract(std::string_view content) {
    Application app;
    bool in_desktop_entry = false;
    auto handle = [&](std::string_view raw) {
        std::string_view line = Ini::lstrip(raw);
        if (line.empty()) return;
        // Only a header or one of the five keys can change anything; most
        // lines (localised names, comments, other keys) start otherwise.
        const char first = line.front();
        // A further key would need its first letter here and its length in the switch below, or
        // its lines would be skipped.
        if (first != '[' && (!in_desktop_entry || (first != 'N' && first != 'E' && first != 'I' && first != 'M')))
            return;
        line = Ini::rstrip(line);
        if (line == "[Desktop Entry]") {
            in_desktop_entry = true;
            return;
        }
        // Any other header, such as "[Desktop Action New]", closes the section, so the Name and
        // Exec of an action do not overwrite the application's own. A second "[Desktop Entry]"
        // opens it again.
        if (first == '[' && line.back() == ']') {
            in_desktop_entry = false;
            return;
        }
        if (!in_desktop_entry) return;
        // Only the first "=" divides the line: "Exec=env A=1 prog" has the value "env A=1 prog".
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        // A localised key keeps its suffix: "Name[de]" has length 8, is compared with "MimeType"
        // and is ignored.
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
    // The last line may have no line end; the loop hands on only lines closed by a boundary.
    if (start < n) handle(content.substr(start));
    return app;
}

namespace {

void repair_fields(Application& app) {
    auto repair = [](std::string& field) {
        if (!Ini::valid_utf8(field)) field = DesktopEntries::repair_utf8(field);
    };
    repair(app.Name);
    repair(app.Exec);
    repair(app.Icon);
    for (auto& type : app.MimeType) repair(type);
}

}  // namespace

Application DesktopEntries::read_entries(std::string_view bytes) {
    // Line boundaries, white space, "[", "]", "=" and ";" are never part of
    // an ill-formed sequence, so reading the raw bytes and repairing only the
    // texts kept gives what reading the repaired text gives, without a pass
    // over the whole file.
    Application app = extract(bytes);
    repair_fields(app);
    return app;
}

// An empty result has two meanings, told apart by `error`: with text the file could not be read,
// without it the record was filtered out. `buffer` is the caller's, so one buffer can serve many
// files.
std::optional<Application> DesktopEntries::read_file(const std::string& filepath, int dir_fd, const char* name,
                                                    std::string& buffer, std::string& error) {
    if (int err = read_whole(filepath, buffer, dir_fd, name)) {
        error = "Error parsing " + filepath + ": " + os_error_text(err, filepath);
        return std::nullopt;
    }
    Application app = read_entries(buffer);
    // An application that declares no MIME type or asks not to be displayed is left out silently;
    // this is not an error.
    if (app.MimeType.empty() || app.NoDisplay) return std::nullopt;
    app.Path = filepath;
    app.IsVorp = filepath.find(".vorp.") != std::string::npos;
    return app;
}

std::optional<Application> DesktopEntries::parse_file(const std::string& filepath) {
    std::string buffer, error;
    std::optional<Application> app = read_file(filepath, AT_FDCWD, nullptr, buffer, error);
    if (!error.empty()) pellum::log_error_line(error);
    return app;
}

// A missing folder counts as empty, but one that exists and cannot be opened throws. `sized` must
// run before the first `store`, since scan makes its slots there and the threads then write into
// them by index.
void DesktopEntries::read_folder(const std::string& directory, bool vorp_only, std::vector<std::string>& names,
                                 const std::function<void(size_t)>& sized,
                                 const std::function<void(size_t, Application&&)>& store) const {
    names.clear();
    if (!path_exists(directory)) {
        sized(0);
        return;
    }
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) throw OsError(errno, directory);
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!pellum::ends_with(name, desktop_suffix)) continue;
        if (vorp_only && name.find(".vorp.") == std::string_view::npos) continue;
        names.emplace_back(name);
    }
    // Files are opened relative to this descriptor, so the folder has to stay open until every
    // reader has been joined.
    const int dir_fd = ::dirfd(dir);
    const size_t count = names.size();
    sized(count);
    std::vector<std::string> errors(count);

    // Opening and reading thousands of small files is the kernel's work; a
    // few threads overlap it. The results are used in listing order, so
    // records and error lines come out as from one reader.
    // An error in any range (out of memory) is kept and raised here once
    // every thread has been joined, so it ends the command like any other.
    const size_t threads = count >= 256 ? std::min<size_t>(4, std::max(1u, std::thread::hardware_concurrency())) : 1;
    std::vector<std::exception_ptr> failures(threads);
    // Range `first` takes every step-th file: with four threads, range 1 reads files 1, 5, 9 and
    // so on. Each range has its own buffer. Exceptions are caught inside because one that left a
    // thread's function would end the process.
    auto read_range = [&](size_t first, size_t step) {
        try {
            std::string buffer;
            for (size_t i = first; i < count; i += step) {
                const std::string path = join_path(directory, names[i]);
                if (auto app = read_file(path, dir_fd, names[i].c_str(), buffer, errors[i])) store(i, std::move(*app));
            }
        } catch (...) {
            failures[first] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    // This thread keeps range 0 for itself and starts the others. If only one of three workers can
    // be started, workers.size() + 1 is 2, so ranges 2 and 3 are read here.
    try {
        for (size_t t = 1; t < threads; ++t) workers.emplace_back(read_range, t, threads);
    } catch (const std::system_error&) {
        // No thread to be had: the remaining ranges are read here.
        for (size_t t = workers.size() + 1; t < threads; ++t) read_range(t, threads);
    }
    read_range(0, threads);
    for (auto& w : workers) w.join();
    ::closedir(dir);
    // Only the first kept exception is raised, and the error lines of single files are then not
    // written.
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
    for (const auto& e : errors)
        if (!e.empty()) pellum::log_error_line(e);
}

// Empties the record it is given. The joined text can be split again without loss, because
// split_mime_list leaves no ";" inside a type and no empty types.
ApplicationListing ApplicationListing::of(Application&& app) {
    ApplicationListing out{std::move(app.Name), std::move(app.Exec), std::move(app.Icon), {}, std::move(app.Path),
                           app.IsVorp};
    size_t size = 0;
    for (const auto& t : app.MimeType) size += t.size() + 1;
    out.MimeTypes.reserve(size);
    for (const auto& t : app.MimeType) {
        if (!out.MimeTypes.empty()) out.MimeTypes += ';';
        out.MimeTypes += t;
    }
    return out;
}

// Tries the exact name in the merged listing, then the name with ".desktop" added, then files on
// disk. Since it lists the folders first, it throws OsError as installed() does.
std::optional<Application> DesktopEntries::find(const std::string& desktop_file) const {
    ApplicationMap apps = installed();
    if (Application* a = apps.find(desktop_file)) return std::move(*a);
    if (!pellum::ends_with(desktop_file, desktop_suffix)) {
        if (Application* a = apps.find(desktop_file + std::string(desktop_suffix))) return std::move(*a);
    }
    const std::string with_ext = desktop_file + std::string(desktop_suffix);
    for (const std::string& path : {desktop_file, join_path(system_dir_, desktop_file), join_path(system_dir_, with_ext),
                                    join_path(user_dir_, desktop_file), join_path(user_dir_, with_ext)}) {
        // The first path that exists decides, even when parse_file gives nothing for it; later
        // paths are not tried.
        if (path_exists(path)) return parse_file(path);
    }
    return std::nullopt;
}

/*
 * Keeps the paths of the desktop entries and of both mimeapps.list files, and hands the work to
 * the scanner, the file rewriter, the xdg tools and the category table. A change passes the
 * protection test first, then the name check when a default is being set, and only then takes the
 * lock and rewrites the user's file. An exception during a change ends as a logged line and false,
 * while one from the constructor reaches the caller, so no object exists without its folders and
 * file having been prepared.
 */
#include "mime_manager.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "core/ini.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "mime_tools.hpp"
#include "mimeapps_lock.hpp"
#include "os_files.hpp"

using pellum::Ini;

namespace {

// The expansion of "~": $HOME (even when empty), else the user database.
std::string home_directory() {
    std::string home;
    if (const char* h = ::getenv("HOME")) home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    while (!home.empty() && home.back() == '/') home.pop_back();
    // Trailing slashes are gone by now: "/home/ann//" gives "/home/ann". A home of "/" or an empty
    // HOME is left with nothing and becomes the root.
    return home.empty() ? "/" : home;
}

// Why a name cannot be written into mimeapps.list, or "" when it can. A line
// feed would add lines of its own; brackets and "=" change how the line
// reads; the rest would make the file one the reader rejects.
std::string unsafe_reason(std::string_view text, bool is_mime_type) {
    // Comes first so that the loop can take a 0xC2 byte as the start of a two-byte character.
    if (!Ini::valid_utf8(text)) return "is not valid UTF-8";
    if (is_mime_type && text.empty()) return "is empty";
    if (is_mime_type && (Ini::space_at(text) || Ini::space_before_end(text))) return "has white space at an end";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // U+0080..U+009F are the bytes C2 80 to C2 9F in UTF-8: C2 85 is refused, while C2 A0, the
        // no-break space, passes.
        const bool c1_control = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (c < 0x20 || c == 0x7F || c1_control) return "holds a control character";
        if (c == '[' || c == ']' || c == '=') return std::string("holds \"") + static_cast<char>(c) + "\"";
        // The type becomes the key of the line and the desktop file name its value, so each has a
        // character of its own to refuse: "a:b.desktop" passes as a name, "a%b.desktop" does not.
        if (is_mime_type && c == ':') return "holds \":\"";
        if (!is_mime_type && c == '%') return "holds \"%\"";
    }
    return {};
}

}  // namespace

// ---- construction and protected types -----------------------------------

MimeManager::MimeManager()
    : user_home(home_directory()),
      system_mime_dir("/usr/share/applications"),
      user_mime_dir(join_path(user_home, ".local/share/applications")),
      user_config_dir(join_path(user_home, ".config")),
      system_mimeapps("/usr/share/applications/mimeapps.list"),
      user_mimeapps(join_path(user_config_dir, "mimeapps.list")),
      entries_(system_mime_dir, user_mime_dir, join_path(user_home, ".local/share/applications")),
      user_file_(user_mimeapps) {
    // Members are initialised in the order the class declares them, so user_home and
    // user_config_dir must stay declared before the paths joined from them. The folders come
    // before the file, which is created inside one of them.
    pellum::make_dirs(user_mime_dir);
    pellum::make_dirs(user_config_dir);
    // Only when missing; under the lock, so that a run that has just created
    // and changed the file is never undone by one that found it missing.
    if (!path_exists(user_mimeapps)) {
        // The test above spares the usual run the lock; create_if_missing tests again once the
        // lock is held, and that second answer decides.
        MimeappsLock lock(user_mimeapps);
        user_file_.create_if_missing(lock);
    }
}

std::vector<std::string> MimeManager::get_system_critical_mimes() {
    // Spell these in lower case: protected_as_key looks for the lower-cased key and would miss an
    // entry with capitals.
    return {"application/x-vorp", "application/x-vosc", "inode/directory"};
}

// Compares exactly, so "Inode/Directory" is not found here, but is through protected_as_key.
bool MimeManager::is_system_critical(std::string_view mime_type) {
    for (const auto& m : get_system_critical_mimes())
        if (m == mime_type) return true;
    return false;
}

bool MimeManager::protected_as_key(std::string_view mime_type) {
    return is_system_critical(Ini::lower_key(mime_type));
}

// ---- desktop entries ----------------------------------------------------

MimeManager::ApplicationMap MimeManager::get_installed_applications() const { return entries_.installed(); }

MimeManager::OrderedMap<ApplicationListing> MimeManager::list_installed_applications() const {
    return entries_.installed<ApplicationListing>(ApplicationListing::of);
}

MimeManager::ApplicationMap MimeManager::_get_desktop_files(const std::string& directory) const {
    return entries_.scan<Application>(directory, false, [](Application&& a) { return std::move(a); });
}

MimeManager::ApplicationMap MimeManager::_get_vorp_desktop_files() const {
    return entries_.scan<Application>(join_path(user_home, ".local/share/applications"), true,
                                      [](Application&& a) { return std::move(a); });
}

std::optional<MimeManager::Application> MimeManager::_parse_desktop_file(const std::string& filepath) const {
    return DesktopEntries::parse_file(filepath);
}

MimeManager::Application MimeManager::_extract_desktop_entries(std::string_view content) {
    return DesktopEntries::extract(content);
}

std::string MimeManager::repair_utf8(std::string_view bytes) { return DesktopEntries::repair_utf8(bytes); }

MimeManager::Application MimeManager::read_entries(std::string_view bytes) {
    return DesktopEntries::read_entries(bytes);
}

std::optional<MimeManager::Application> MimeManager::get_application_info(const std::string& desktop_file) const {
    return entries_.find(desktop_file);
}

// ---- defaults and the MIME index -----------------------------------------

MimeManager::MimeIndex MimeManager::get_mime_types() const {
    // Only the types are kept of each record, in one text.
    OrderedMap<std::string> types = entries_.installed<std::string>(
        [](Application&& app) { return ApplicationListing::of(std::move(app)).MimeTypes; });
    MimeIndex index;
    index.names.reserve(types.size());
    for (auto& [name, joined] : types.items()) {
        // Taken before the name is added, so it is the index the name is about to get. If
        // a.desktop and b.desktop, in that order, both handle text/plain, its list becomes {0, 1}.
        const auto pos = static_cast<uint32_t>(index.names.size());
        ApplicationListing::each_type(joined, [&](std::string_view t) { index.types.slot(std::string(t)).push_back(pos); });
        index.names.push_back(std::move(name));
        // Swapping with a temporary gives the buffer back, where clear() could keep its capacity.
        std::string().swap(joined);  // freed as the index grows
    }
    return index;
}

MimeManager::DefaultsMap MimeManager::get_default_applications() const {
    DefaultsMap defaults;
    // The user's file must be read first, since read_defaults leaves a key alone that is already
    // there: a user default for text/plain hides the system's.
    MimeappsFile::read_defaults(user_mimeapps, defaults);
    MimeappsFile::read_defaults(system_mimeapps, defaults);
    return defaults;
}

std::optional<std::string> MimeManager::get_default_for_file(const std::string& file_path) const {
    std::optional<std::string> mime = get_mime_type_for_file(file_path);
    // An empty answer from xdg-mime counts like a failed query: there is no type to look up.
    if (!mime || mime->empty()) return std::nullopt;
    DefaultsMap defaults = get_default_applications();
    if (std::string* v = defaults.find(*mime)) return std::move(*v);
    return std::nullopt;
}

// ---- rewriting the user's mimeapps.list -----------------------------------

bool MimeManager::set_default_application(const std::string& mime_type, const std::string& desktop_file) const {
    if (protected_as_key(mime_type)) {
        pellum::log_error_line("Warning: " + mime_type +
                               " is a system critical MIME type. Cannot change default application for this type.");
        return false;
    }
    const std::string prefix = "Error setting default application: ";
    // The type is checked before the file name, so when both are bad only the type is reported.
    // Nothing has been written or locked yet.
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
    try {
        // Held until xdg-mime, which records the same default, has ended.
        MimeappsLock lock(user_mimeapps);
        // False without an exception means that the user's file was gone when the rewrite began.
        if (!user_file_.set_default(lock, mime_type, desktop_file)) return false;
        // The file has already been rewritten here, so a false from this branch does not mean that
        // the old default still stands.
        if (std::string failure = MimeTools::record_default(desktop_file, mime_type); !failure.empty()) {
            pellum::log_error_line(prefix + failure);
            return false;
        }
    } catch (const std::exception& e) {
        pellum::log_error_line(prefix + e.what());
        return false;
    }
    return true;
}

bool MimeManager::remove_default_application(const std::string& mime_type) const {
    if (protected_as_key(mime_type)) {
        pellum::log_error_line("Warning: " + mime_type +
                               " is a system critical MIME type. Cannot remove default application for this type.");
        return false;
    }
    try {
        MimeappsLock lock(user_mimeapps);
        // True also when the type had no default to remove; false when the user's file does not
        // exist.
        return user_file_.remove_default(lock, mime_type);
    } catch (const std::exception& e) {
        pellum::log_error_line(std::string("Error removing default application: ") + e.what());
        return false;
    }
}

// ---- the desktop's MIME tools ---------------------------------------------

std::optional<std::string> MimeManager::get_mime_type_for_file(const std::string& file_path) const {
    return MimeTools::file_type(file_path);
}

bool MimeManager::open_with_default(const std::string& file_path) const { return MimeTools::open(file_path); }

// ---- categories -------------------------------------------------------------

MimeManager::CategoryTable MimeManager::get_mime_categories() { return Categories::table(); }

bool MimeManager::set_default_for_category(const std::string& category, const std::string& desktop_file) const {
    const CategoryTable table = get_mime_categories();
    const std::vector<std::string>* types = Categories::types_of(table, category);
    if (!types) return false;
    size_t processed = 0;
    bool failed = false;
    for (const auto& type : *types) {
        // A protected type counts neither as done nor as failed, and leaves the rest of its
        // category to be set.
        if (is_system_critical(type)) continue;
        if (set_default_application(type, desktop_file)) ++processed;
        else failed = true;
    }
    // With one protected type and two others, both must succeed for true. If one fails, the other
    // keeps its new default and the result is false. A category of protected types alone gives
    // false as well, since nothing was set.
    return !failed && processed > 0;
}

namespace {
Categories::Listed listed(Application&& app) {
    // The moves empty only Name and Icon, so MimeType is still whole when its categories are
    // worked out.
    return {std::move(app.Name), std::move(app.Icon), Categories::categories_of(app.MimeType)};
}
}  // namespace

MimeManager::AppsByCategory MimeManager::get_apps_by_category() const {
    // One scan serves what the MIME index and the application map gave.
    return Categories::apps_by_category(entries_.installed<Categories::Listed>(listed));
}

MimeManager::DefaultsByCategory MimeManager::get_current_defaults_by_category() const {
    const DefaultsMap defaults = get_default_applications();
    // Uses the same converter as get_apps_by_category, so both views draw on the same reduced
    // records.
    return Categories::defaults_by_category(defaults, entries_.installed<Categories::Listed>(listed));
}

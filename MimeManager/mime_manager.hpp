#pragma once
// The default-application manager, the one object the command line uses. It
// holds the file locations and the protected MIME types; each operation is
// carried out by the part that owns its concern:
//  - DesktopEntries (desktop_entries.*): installed applications from their
//    desktop entries;
//  - MimeappsFile (mimeapps_file.*): reading the defaults, creating and
//    rewriting the user's mimeapps.list, under MimeappsLock (mimeapps_lock.*);
//  - MimeTools (mime_tools.*): xdg-mime and xdg-open;
//  - Categories (categories.*): the category table and its two views.
// Nothing is cached: every operation reads the files anew.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "categories.hpp"
#include "desktop_entries.hpp"
#include "mimeapps_file.hpp"
#include "ordered_map.hpp"

class MimeManager {
public:
    using Application = ::Application;
    template <class V>
    using OrderedMap = ::OrderedMap<V>;
    using ApplicationMap = ::ApplicationMap;                        // desktop-file name -> record
    // MIME type -> desktop-file names, each name held once.
    struct MimeIndex {
        std::vector<std::string> names;               // desktop-file names in the applications' order
        OrderedMap<std::vector<uint32_t>> types;      // MIME type -> positions in `names`
    };
    using DefaultsMap = ::DefaultsMap;                              // MIME type (lower-case) -> value
    using CategoryTable = ::CategoryTable;
    using Summary = ::Summary;
    using AppsByCategory = ::AppsByCategory;
    using DefaultsByCategory = ::DefaultsByCategory;

    // Creates the user's application and configuration directories and an
    // empty mimeapps.list when missing. Throws std::exception.
    MimeManager();

    const std::string user_home;
    const std::string system_mime_dir;
    const std::string user_mime_dir;
    const std::string user_config_dir;
    const std::string system_mimeapps;
    const std::string user_mimeapps;

    // Desktop entries.
    ApplicationMap get_installed_applications() const;
    // The same, in the form list-apps prints.
    OrderedMap<ApplicationListing> list_installed_applications() const;
    ApplicationMap _get_desktop_files(const std::string& directory) const;
    ApplicationMap _get_vorp_desktop_files() const;
    std::optional<Application> _parse_desktop_file(const std::string& filepath) const;
    static Application _extract_desktop_entries(std::string_view content);
    std::optional<Application> get_application_info(const std::string& desktop_file) const;

    // Defaults and the MIME index.
    MimeIndex get_mime_types() const;
    DefaultsMap get_default_applications() const;
    std::optional<std::string> get_default_for_file(const std::string& file_path) const;

    // Protected MIME types.
    static std::vector<std::string> get_system_critical_mimes();
    static bool is_system_critical(std::string_view mime_type);

    // Rewriting the user's mimeapps.list. Both refuse a type that the file's
    // reader takes for a protected one, whatever its capitals.
    bool set_default_application(const std::string& mime_type, const std::string& desktop_file) const;
    bool remove_default_application(const std::string& mime_type) const;

    // The desktop's own MIME tools.
    std::optional<std::string> get_mime_type_for_file(const std::string& file_path) const;
    bool open_with_default(const std::string& file_path) const;

    // Categories.
    static CategoryTable get_mime_categories();
    bool set_default_for_category(const std::string& category, const std::string& desktop_file) const;
    AppsByCategory get_apps_by_category() const;
    DefaultsByCategory get_current_defaults_by_category() const;

    // Desktop-file text as read: bytes that are not UTF-8 become U+FFFD.
    static std::string repair_utf8(std::string_view bytes);
    // The record of a desktop file's raw bytes: the same as
    // _extract_desktop_entries(repair_utf8(bytes)).
    static Application read_entries(std::string_view bytes);

private:
    // A protected type as the reader of mimeapps.list compares keys.
    static bool protected_as_key(std::string_view mime_type);

    DesktopEntries entries_;
    MimeappsFile user_file_;
};

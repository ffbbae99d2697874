#pragma once
// The default-application manager: installed applications from their desktop
// entries, the defaults of the user's and the system's mimeapps.list, the
// eleven application categories, and the rewriting of the user's file.
// Nothing is cached: every operation reads the files anew.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class MimeManager {
public:
    // One installed application, read from its desktop file.
    struct Application {
        std::string Name = "Unknown";
        std::string Exec;
        std::string Icon;
        std::vector<std::string> MimeType;
        bool NoDisplay = false;
        std::string Path;
        bool IsVorp = false;
    };

    // A map that keeps its keys in insertion order; a replaced value keeps
    // the key's first position.
    template <class V>
    class OrderedMap {
    public:
        using Item = std::pair<std::string, V>;
        const std::vector<Item>& items() const { return items_; }
        std::vector<Item>& items() { return items_; }
        size_t size() const { return items_.size(); }
        bool empty() const { return items_.empty(); }
        void reserve(size_t n) {
            items_.reserve(n);
            index_.reserve(n);
        }
        const V* find(const std::string& key) const {
            auto it = index_.find(key);
            return it == index_.end() ? nullptr : &items_[it->second].second;
        }
        V* find(const std::string& key) {
            auto it = index_.find(key);
            return it == index_.end() ? nullptr : &items_[it->second].second;
        }
        bool contains(const std::string& key) const { return index_.count(key) != 0; }
        // Inserts at the end, or replaces in place.
        V& put(std::string key, V value) {
            auto [it, fresh] = index_.try_emplace(key, items_.size());
            if (!fresh) return items_[it->second].second = std::move(value);
            items_.emplace_back(std::move(key), std::move(value));
            return items_.back().second;
        }
        // The value under `key`, added at the end when missing.
        V& slot(const std::string& key) {
            auto [it, fresh] = index_.try_emplace(key, items_.size());
            if (fresh) items_.emplace_back(key, V{});
            return items_[it->second].second;
        }

    private:
        std::vector<Item> items_;
        std::unordered_map<std::string, size_t> index_;
    };

    using ApplicationMap = OrderedMap<Application>;                 // desktop-file name -> record
    using MimeIndex = OrderedMap<std::vector<std::string>>;         // MIME type -> desktop-file names
    using DefaultsMap = OrderedMap<std::string>;                    // MIME type (lower-case) -> value
    using CategoryTable = std::vector<std::pair<std::string, std::vector<std::string>>>;
    struct Summary {
        std::string id;
        std::string name;
        std::string icon;
    };
    using AppsByCategory = std::vector<std::pair<std::string, std::vector<Summary>>>;
    using DefaultsByCategory = std::vector<std::pair<std::string, std::optional<Summary>>>;

    // Creates the user's application and configuration directories and an
    // empty mimeapps.list when missing. Throws std::system_error.
    MimeManager();

    const std::string user_home;
    const std::string system_mime_dir;
    const std::string user_mime_dir;
    const std::string user_config_dir;
    const std::string system_mimeapps;
    const std::string user_mimeapps;

    // Desktop entries.
    ApplicationMap get_installed_applications() const;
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

    // Rewriting the user's mimeapps.list.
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
    ApplicationMap scan_directory(const std::string& directory, bool vorp_only) const;
    // Reads `filepath`, opened as `name` inside `dir_fd` when given. The error
    // line goes to `error` when given, else to standard error.
    static std::optional<Application> read_desktop_file(const std::string& filepath, int dir_fd, const char* name,
                                                        std::string& buffer, std::string* error);
    void read_defaults_from(const std::string& path, DefaultsMap& into) const;
    void write_user_mimeapps(std::string_view text) const;
    static void repair_fields(Application& app);
};

#pragma once
// Desktop entries: finding the ".desktop" files of the system's and the
// user's applications folders and reading each into an application record.
// A large folder is read by a few threads; records and error lines still
// come in listing order. Each record is handed to the caller's `keep` in the
// reader thread, so a listing holds only what its output needs, never the
// bytes read.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordered_map.hpp"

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

using ApplicationMap = OrderedMap<Application>;  // desktop-file name -> record

// A record as list-apps prints it, its MIME types held in one text with ";"
// between them: a long listing needs no list per record.
struct ApplicationListing {
    std::string Name;
    std::string Exec;
    std::string Icon;
    std::string MimeTypes;
    std::string Path;
    bool IsVorp = false;

    static ApplicationListing of(Application&& app);
    // Calls `fn` with each MIME type in order.
    template <class Fn>
    static void each_type(std::string_view joined, Fn fn) {
        for (size_t start = 0; start < joined.size();) {
            size_t semi = joined.find(';', start);
            if (semi == std::string_view::npos) semi = joined.size();
            fn(joined.substr(start, semi - start));
            start = semi + 1;
        }
    }
};

class DesktopEntries {
public:
    // `vorp_dir` is scanned a second time for the system's own packages.
    DesktopEntries(std::string system_dir, std::string user_dir, std::string vorp_dir);

    // The installed applications: the system folder, then the package
    // entries, then the user folder; a later source replaces a record in
    // place. Throws OsError when a folder exists but cannot be listed.
    template <class Kept, class Keep>
    OrderedMap<Kept> installed(Keep keep) const {
        OrderedMap<Kept> apps = scan<Kept>(system_dir_, false, keep);
        OrderedMap<Kept> user = scan<Kept>(user_dir_, false, keep);
        OrderedMap<Kept> vorp = scan<Kept>(vorp_dir_, true, keep);
        apps.reserve(apps.size() + vorp.size() + user.size());
        for (auto& [name, app] : vorp.items()) apps.put(std::move(name), std::move(app));
        for (auto& [name, app] : user.items()) apps.put(std::move(name), std::move(app));
        return apps;
    }
    ApplicationMap installed() const {
        return installed<Application>([](Application&& a) { return std::move(a); });
    }

    // One folder's entries (only names holding ".vorp." when `vorp_only`).
    template <class Kept, class Keep>
    OrderedMap<Kept> scan(const std::string& directory, bool vorp_only, Keep keep) const {
        std::vector<std::string> names;
        std::vector<std::optional<Kept>> kept;
        read_folder(
            directory, vorp_only, names, [&](size_t count) { kept.resize(count); },
            [&](size_t i, Application&& app) { kept[i].emplace(keep(std::move(app))); });
        OrderedMap<Kept> out;
        out.reserve(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            if (kept[i]) out.put(std::move(names[i]), std::move(*kept[i]));
        return out;
    }

    // One application by desktop-file name, with or without ".desktop", or by path.
    std::optional<Application> find(const std::string& desktop_file) const;

    // Reads one desktop file; the error line goes to standard error.
    static std::optional<Application> parse_file(const std::string& filepath);
    // The record of a desktop file's text (without Path and IsVorp).
    static Application extract(std::string_view content);
    // Desktop-file text as read: bytes that are not UTF-8 become U+FFFD.
    static std::string repair_utf8(std::string_view bytes);
    // The record of a desktop file's raw bytes: the same as extract(repair_utf8(bytes)).
    static Application read_entries(std::string_view bytes);

private:
    // Lists `directory` into `names`, calls `sized` with their number, then
    // `store` for each record kept (from reader threads, each index once),
    // and writes the error lines in listing order.
    void read_folder(const std::string& directory, bool vorp_only, std::vector<std::string>& names,
                     const std::function<void(size_t)>& sized,
                     const std::function<void(size_t, Application&&)>& store) const;
    // Reads `filepath`, opened as `name` inside `dir_fd` when given; the
    // error line goes to `error`.
    static std::optional<Application> read_file(const std::string& filepath, int dir_fd, const char* name,
                                                std::string& buffer, std::string& error);

    std::string system_dir_;
    std::string user_dir_;
    std::string vorp_dir_;
};

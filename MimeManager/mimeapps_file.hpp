#pragma once
// The defaults files: reading the "Default Applications" of a mimeapps.list,
// creating the user's file, and its two rewrites: setting a default edits the
// file line by line, finding sections and keys exactly where the INI reader
// finds them; removing one rewrites it whole in the INI writer's form. Every
// write replaces the file atomically, through a symbolic link at its place
// (never the link itself), and first removes the temporary files of writes
// that were killed. The caller holds the MimeappsLock over a whole change
// and hands it in: the write lands where the lock was taken.
#include <string>

#include "mimeapps_lock.hpp"
#include "ordered_map.hpp"

using DefaultsMap = OrderedMap<std::string>;  // MIME type (lower-case) -> value

class MimeappsFile {
public:
    explicit MimeappsFile(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    // Puts the "Default Applications" entries of the file at `path` that
    // `into` lacks, in order. A missing or unopenable file gives nothing.
    // Throws pellum::Ini::Error for a file the reader rejects.
    static void read_defaults(const std::string& path, DefaultsMap& into);

    // Creates the file with its three section headers when nothing is at its
    // place; at a dangling link, its target. Throws on failure.
    void create_if_missing(const MimeappsLock& lock) const;

    // Writes `mime_type`'s default and puts `desktop_file` first among its
    // added associations. False, with nothing done, when the file is
    // missing. Throws std::exception (with the whole description) on failure.
    bool set_default(const MimeappsLock& lock, const std::string& mime_type, const std::string& desktop_file) const;

    // Deletes `mime_type`'s default and rewrites the file in the writer's
    // form. False when the file is missing; throws on failure.
    bool remove_default(const MimeappsLock& lock, const std::string& mime_type) const;

private:
    static void write(const MimeappsLock& lock, std::string_view text);

    std::string path_;
};

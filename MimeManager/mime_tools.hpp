#pragma once
// The desktop's own MIME tools, each run directly without a shell: the
// file-type query and the default record of xdg-mime, and the opener xdg-open.
#include <optional>
#include <string>

class MimeTools {
public:
    // The MIME type xdg-mime reports for the file (possibly empty), or
    // nullopt after the error line.
    static std::optional<std::string> file_type(const std::string& file_path);
    // Starts xdg-open on the file without waiting; false after the error line.
    static bool open(const std::string& file_path);
    // Runs "xdg-mime default" with our own streams and waits for it; its exit
    // status does not count. The failure's description when it cannot be
    // started, else "".
    static std::string record_default(const std::string& desktop_file, const std::string& mime_type);
};

/*
 * Runs xdg-mime and xdg-open with argument lists, so a path with blanks or quotes stays one
 * argument. The query captures the output, the opener is not waited for, and recording a default
 * shares this process's streams.
 */
#include "mime_tools.hpp"

#include <cerrno>
#include <unistd.h>
#include <vector>

#include "core/ini.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "os_files.hpp"

std::optional<std::string> MimeTools::file_type(const std::string& file_path) {
    const std::vector<std::string> argv = {"xdg-mime", "query", "filetype", file_path};
    pellum::RunResult r = pellum::run(argv);
    // Its messages are ours to pass on.
    if (!r.err.empty()) (void)!::write(2, r.err.data(), r.err.size());
    std::string failure;
    // The exit code is looked at only when the program ended by exiting, and its output only when
    // that code is 0.
    if (!r.exited()) failure = r.failure_text("xdg-mime");
    else if (r.exit_code != 0)
        failure = "Command " + pellum::render_list(argv) + " returned non-zero exit status " +
                  std::to_string(r.exit_code) + ".";
    else if (!pellum::Ini::valid_utf8(r.out)) failure = "the output of xdg-mime is not valid UTF-8";
    if (!failure.empty()) {
        pellum::log_error_line("Error determining MIME type: " + failure);
        return std::nullopt;
    }
    // "image/png" and its line feed become "image/png".
    return std::string(pellum::Ini::strip(r.out));
}

bool MimeTools::open(const std::string& file_path) {
    if (pellum::spawn_detached({"xdg-open", file_path}) < 0) {
        // Saved at once, before building the message can change errno.
        int err = errno;
        pellum::log_error_line("Error opening file: " + os_error_text(err, "xdg-open"));
        return false;
    }
    return true;
}

std::string MimeTools::record_default(const std::string& desktop_file, const std::string& mime_type) {
    // xdg-mime runs with our own three streams, as from a terminal.
    pellum::RunOptions opts;
    opts.capture = false;
    opts.inherit_stdin = true;
    // xdg-mime takes the desktop file before the type, the reverse of set_default_application.
    pellum::RunResult r = pellum::run({"xdg-mime", "default", desktop_file, mime_type}, opts);
    if (r.not_found || r.spawn_failed) return r.failure_text("xdg-mime");
    return {};
}

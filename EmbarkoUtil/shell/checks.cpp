/*
 * Decides whether the machine draws with real graphics hardware and whether it is virtual. Each
 * check first honours an environment override, then works through its evidence until one source
 * settles the answer. The graphics check goes from /dev/dri to glxinfo, whose empty answer falls
 * back to the device result; the VM check goes from systemd-detect-virt to the DMI files. Both
 * start their commands through run_check_command, which turns a failed run into text to log. The
 * renderer line that ask_glxinfo finds stays in a process-wide slot, so glxinfo_renderer returns
 * something only after a graphics check got that far.
 */
#include "shell/checks.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <glib.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace {

using namespace std::chrono_literals;
using pellum::log_line;

// Matched as substrings of lower-cased text, so entries must be lower case. A product name
// "Virtual Machine" becomes "virtual machine" and matches "virtual".
constexpr std::array<const char*, 8> vm_keywords = {"virtualbox", "vmware", "qemu",  "kvm",
                                                    "virtual",    "bochs",  "xen",   "parallels"};
constexpr std::array<const char*, 4> software_renderers = {"llvmpipe", "softpipe", "swrast", "software"};
constexpr std::array<const char*, 3> vm_indicators = {"/sys/class/dmi/id/product_name", "/sys/class/dmi/id/sys_vendor",
                                                      "/sys/class/dmi/id/board_vendor"};
constexpr const char* kRendererMarker = "OpenGL renderer string:";
constexpr const char* kDri = "/dev/dri";

bool env_is_one(const char* name) {
    const char* v = std::getenv(name);
    return v && std::string_view(v) == "1";
}

bool contains_any(const std::string& text, const auto& words) {
    for (const char* w : words)
        if (text.find(w) != std::string::npos) return true;
    return false;
}

// Any stat failure reads as absent, not just a missing file.
bool path_exists(const char* path) {
    struct stat st{};
    return ::stat(path, &st) == 0;
}

// Takes the error number as an argument because later library calls may overwrite errno. Error 13
// on /dev/dri gives "[Errno 13] Permission denied: '/dev/dri'".
std::string errno_text(int err, const std::string& path) {
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'";
}

std::string command_text(const std::vector<std::string>& argv) { return pellum::render_list(argv); }

// Runs a check command the one way both checks do: captured, 5-second
// time-out, output taken as UTF-8 text. Returns the failure's text, or ""
// when the command ran to its end (whatever its status). A command that
// died of a signal (a crashing glxinfo) ran: its status is just not 0, and
// what it printed still counts.
std::string run_check_command(const std::vector<std::string>& argv, pellum::RunResult& res) {
    pellum::RunOptions opts;
    opts.timeout = 5s;
    res = pellum::run(argv, opts);
    if (res.timed_out) return "Command '" + command_text(argv) + "' timed out after 5 seconds";
    if (res.not_found || res.spawn_failed) return res.failure_text(argv[0]);
    for (const std::string* s : {&res.out, &res.err})
        if (!g_utf8_validate(s->data(), static_cast<gssize>(s->size()), nullptr))
            return "output of " + argv[0] + " is not valid UTF-8 text";
    return {};
}

// The function-local static is the slot shared by ask_glxinfo, which writes it, and
// glxinfo_renderer, which copies it out. It has no lock.
std::optional<std::string>& seen_renderer() {
    static std::optional<std::string> line;
    return line;
}

// Returns the names of graphics nodes, such as "card0" or "renderD128"; entries like "." and
// "by-path" are passed over. Throws when the directory cannot be opened or read, which the caller
// treats as doubt, unlike an empty list, which means no graphics device.
std::vector<std::string> dri_devices() {
    DIR* d = ::opendir(kDri);
    if (!d) throw std::runtime_error(errno_text(errno, kDri));
    std::vector<std::string> out;
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // errno must be zero beforehand to tell the two apart.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (pellum::starts_with(name, "card") || pellum::starts_with(name, "render")) out.emplace_back(name);
    }
    // Saved before closedir, which may change errno.
    int err = errno;
    ::closedir(d);
    if (err) throw std::runtime_error(errno_text(err, kDri));
    return out;
}

// Steps that ask glxinfo; nullopt hands the decision back to the DRI result.
std::optional<bool> ask_glxinfo() {
    pellum::RunResult res;
    std::string failure = run_check_command({"glxinfo", "-B"}, res);
    // Tested before the general failure because run_check_command returns a text for a missing
    // program too. Both cases answer true, as the graphics nodes were already found.
    if (res.not_found) {
        log_line("glxinfo not found, checking basic DRI only");
        return true;
    }
    if (!failure.empty()) {
        log_line("Error checking glxinfo: " + failure);
        return true;
    }
    if (!res.ok() || res.out.find(kRendererMarker) == std::string::npos) return std::nullopt;
    // Lines split at line feeds only; the first renderer line is taken whole,
    // untrimmed, marker and all.
    size_t start = 0;
    // With "<=" the text after the last line feed is looked at too, even when empty. For "ab\n"
    // (size 3) start goes 0, 3, 4, and 4 ends the loop.
    while (start <= res.out.size()) {
        size_t end = res.out.find('\n', start);
        if (end == std::string::npos) end = res.out.size();
        std::string_view line(res.out.data() + start, end - start);
        if (line.find(kRendererMarker) != std::string_view::npos) {
            std::string renderer_str = pellum::ascii_lower(line);
            // Stored before the verdict, so glxinfo_renderer reports software and hardware
            // renderers alike.
            seen_renderer() = renderer_str;
            if (is_software_renderer(renderer_str)) {
                log_line("Software rendering detected: " + renderer_str);
                return false;
            }
            log_line("Hardware acceleration available: " + renderer_str);
            return true;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> glxinfo_renderer() { return seen_renderer(); }

bool is_software_renderer(std::string_view renderer) {
    // Lower-cased here as well because callers may pass raw text: "Software Rasterizer" matches
    // through "software".
    return contains_any(pellum::ascii_lower(renderer), software_renderers);
}

bool check_hardware_acceleration() {
    if (env_is_one("_OOBE_TESTING_SOFTWARE")) {
        log_line("_OOBE_TESTING_SOFTWARE=1");
        return false;
    }
    try {
        if (!path_exists(kDri)) {
            log_line("No /dev/dri found - no GPU acceleration");
            return false;
        }
        if (dri_devices().empty()) {
            log_line("No GPU devices in /dev/dri");
            return false;
        }
        // The condition tests whether there is an answer, not its value: a definite false enters
        // the branch and is returned.
        if (auto answer = ask_glxinfo()) return *answer;
        log_line("GPU acceleration available (DRI devices present)");
        return true;
    } catch (const std::exception& e) {
        log_line(std::string("Error checking hardware acceleration: ") + e.what());
        // Reached, for example, when dri_devices cannot open the directory; an unknown state
        // counts as accelerated.
        return true;
    }
}

bool check_running_in_vm() {
    if (env_is_one("_OOBE_TESTING_VM")) {
        log_line("_OOBE_TESTING_VM=1");
        return true;
    }
    pellum::RunResult res;
    std::string failure = run_check_command({"systemd-detect-virt"}, res);
    if (!failure.empty()) {
        log_line("Error detecting VM via systemd: " + failure);
    } else {
        // The exit status is deliberately not consulted: systemd-detect-virt prints "none" and
        // exits non-zero on bare metal, and run_check_command reports no failure for that. Empty
        // output or "none" moves on to the DMI files.
        std::string virt_type(pellum::trim(res.out));
        if (!virt_type.empty() && virt_type != "none") {
            log_line("VM detected: " + virt_type);
            return true;
        }
    }
    for (const char* path : vm_indicators) {
        try {
            if (!path_exists(path)) continue;
            auto text = pellum::read_file(path);
            if (!text || !g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) continue;
            // ASCII case mapping: under a Turkish locale "VIRTUALBOX" must
            // still read as "virtualbox".
            std::string content = pellum::ascii_lower(*text);
            if (contains_any(content, vm_keywords)) {
                log_line(std::string("VM detected via ") + path + ": " + std::string(pellum::trim(content)));
                return true;
            }
        } catch (const std::exception&) {
            // An unreadable file is no sign; the next one is tried.
        }
    }
    log_line("No VM detected");
    return false;
}

#include "single_instance.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace pellum::pm {
namespace {

std::optional<std::string> read_proc(const std::string& path) {
    try {
        return read_file(path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\0', start);
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The state letter of /proc/PID/stat, after the parenthesised name.
char proc_state(const std::string& stat) {
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return '?';
    return stat[close + 2];
}

std::vector<std::string> instances(const std::string& program, const std::string& proc_dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(proc_dir.c_str());
    if (!d) return out;
    const std::string self = std::to_string(::getpid());
    while (dirent* e = ::readdir(d)) {
        const std::string pid = e->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        const std::string base = proc_dir + "/" + pid;
        auto cmdline = read_proc(base + "/cmdline");
        if (!cmdline || cmdline->empty()) continue;
        auto stat = read_proc(base + "/stat");
        if (!stat || proc_state(*stat) == 'Z') continue;
        auto comm = read_proc(base + "/comm");
        if (!comm) continue;
        if (is_program(program, std::string(trim(*comm)), split_nul(*cmdline))) out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

}  // namespace

bool is_program(const std::string& program, const std::string& comm, const std::vector<std::string>& argv) {
    if (comm == program) return true;
    if (argv.empty()) return false;
    const std::string& first = argv.front();
    const size_t slash = first.rfind('/');
    return (slash == std::string::npos ? first : first.substr(slash + 1)) == program;
}

bool another_instance_running(const std::string& program, const std::string& proc_dir) {
    return !instances(program, proc_dir).empty();
}

bool instance_stays(const std::string& program, std::chrono::milliseconds wait, const std::string& proc_dir) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (instances(program, proc_dir).empty()) return false;
        if (std::chrono::steady_clock::now() >= deadline) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

InstanceLock take_instance_lock(const std::string& path, std::string* why) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return InstanceLock::unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock::taken;  // fd stays open on purpose
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return InstanceLock::held;
    if (why) *why = std::strerror(err);
    return InstanceLock::unavailable;
}

std::string instance_lock_path(const std::string& program) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = runtime && runtime[0] == '/' ? runtime : home_dir() + "/.cache";
    if (!runtime || runtime[0] != '/') {
        try {
            make_dirs(dir, 0700);
        } catch (const std::system_error&) {
            // The open then fails and says why.
        }
    }
    return dir + "/" + program + ".lock";
}

}  // namespace pellum::pm

#include "single_instance.hpp"

#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <system_error>
#include <unistd.h>

#include "core/atomic_file.hpp"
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

}  // namespace

bool is_program(const std::string& program, const std::string& comm, const std::vector<std::string>& argv) {
    if (comm == program) return true;
    if (argv.empty()) return false;
    const std::string& first = argv.front();
    const size_t slash = first.rfind('/');
    return (slash == std::string::npos ? first : first.substr(slash + 1)) == program;
}

bool another_instance_running(const std::string& program, const std::string& proc_dir) {
    DIR* d = ::opendir(proc_dir.c_str());
    if (!d) return false;
    const std::string self = std::to_string(::getpid());
    bool found = false;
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
        if (is_program(program, std::string(trim(*comm)), split_nul(*cmdline))) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace pellum::pm

#include "single_instance.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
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

// The real user id on the "Uid:" line of /proc/PID/status.
std::optional<uid_t> process_uid(const std::string& status) {
    size_t at = status.compare(0, 4, "Uid:") == 0 ? 0 : status.find("\nUid:");
    if (at == std::string::npos) return std::nullopt;
    if (at != 0) ++at;
    const char* p = status.c_str() + at + 4;
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(p, &end, 10);
    if (end == p || errno != 0) return std::nullopt;
    return static_cast<uid_t>(uid);
}

std::vector<std::string> instances(const std::string& program, const std::string& proc_dir, uid_t uid) {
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
        // Another user's process (their own session's daemon) is not ours.
        auto status = read_proc(base + "/status");
        if (!status || process_uid(*status) != uid) continue;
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

bool another_instance_running(const std::string& program, const std::string& proc_dir, uid_t uid) {
    return !instances(program, proc_dir, uid).empty();
}

bool instance_stays(const std::string& program, std::chrono::milliseconds wait, const std::string& proc_dir,
                    uid_t uid) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (instances(program, proc_dir, uid).empty()) return false;
        if (std::chrono::steady_clock::now() >= deadline) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// flock on `name` in the folder `dir` (AT_FDCWD: a path of its own).
InstanceLock lock_at(int dir, const std::string& name, std::string* why) {
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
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

// The folder of our own under `tmp_root`, opened; -1 with `why` when it
// cannot be made or is not ours alone.
int open_own_folder(const std::string& path, std::string& why) {
    const bool made = ::mkdir(path.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        why = std::strerror(errno);
        return -1;
    }
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        why = errno == ELOOP || errno == ENOTDIR ? "not a folder" : std::strerror(errno);
        return -1;
    }
    // The umask may have taken bits we need; a folder we just made is ours to set.
    if (made) (void)::fchmod(dir, 0700);
    struct stat st {};
    if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
        why = "not a folder of ours alone (mode 0700)";
        ::close(dir);
        return -1;
    }
    return dir;
}

// lock_at, a failure noted under the whole path `shown`.
InstanceLock try_place(int dir, const std::string& name, const std::string& shown, std::vector<LockFailure>& failures) {
    std::string why;
    const InstanceLock r = lock_at(dir, name, &why);
    if (r == InstanceLock::unavailable) failures.push_back({shown, why});
    return r;
}

}  // namespace

InstanceLock take_instance_lock(const std::string& path, std::string* why) { return lock_at(AT_FDCWD, path, why); }

std::string user_home() {
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    int err;
    while ((err = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (err != 0 || !found || !pw.pw_dir || pw.pw_dir[0] != '/') return {};
    return pw.pw_dir;
}

InstanceLock take_user_lock(const std::string& program, const std::string& home, std::vector<LockFailure>& failures,
                            const std::string& tmp_root) {
    const std::string name = program + ".lock";
    if (!home.empty()) {
        const std::string cache = home + "/.cache";
        try {
            make_dirs(cache, 0700);
        } catch (const std::system_error&) {
            // The open then fails and says why.
        }
        const std::string in_cache_path = cache + "/" + name;
        const InstanceLock in_cache = try_place(AT_FDCWD, in_cache_path, in_cache_path, failures);
        if (in_cache != InstanceLock::unavailable) return in_cache;
    }
    const std::string own = tmp_root + "/" + program + "-" + std::to_string(::geteuid());
    std::string why;
    const int dir = open_own_folder(own, why);
    if (dir < 0) {
        failures.push_back({own, why});
        return InstanceLock::unavailable;
    }
    const InstanceLock in_tmp = try_place(dir, name, own + "/" + name, failures);
    ::close(dir);  // the lock lives in its own descriptor
    return in_tmp;
}

// Two instances started at once each see the other half-started in the
// process table, so the locks decide first; the table then only stops a
// start beside an instance that runs without them.
InstanceClaim claim_instance(const std::string& program, std::chrono::milliseconds wait) {
    InstanceClaim claim;
    std::vector<LockFailure> failures;
    InstanceLock in_runtime = InstanceLock::unavailable;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        const std::string path = std::string(runtime) + "/" + program + ".lock";
        in_runtime = try_place(AT_FDCWD, path, path, failures);
    }
    const InstanceLock own = in_runtime == InstanceLock::held ? InstanceLock::unavailable
                                                              : take_user_lock(program, user_home(), failures);
    claim.user_lock = own == InstanceLock::taken;
    if (in_runtime == InstanceLock::held || own == InstanceLock::held) {
        claim.another_runs = true;
    } else if (in_runtime == InstanceLock::taken || claim.user_lock) {
        // Others that take a lock end at it; give them the time to.
        claim.another_runs = instance_stays(program, wait);
    } else {
        claim.failures = std::move(failures);
        claim.another_runs = another_instance_running(program);
    }
    return claim;
}

}  // namespace pellum::pm

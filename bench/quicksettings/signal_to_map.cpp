// bench-qs-signal-to-map [--cwd DIR] [--runs N] [--prime MS] -- PROGRAM ARGS...
// For each run: starts PROGRAM on the current Wayland display with the
// client protocol log on, waits until it has settled (no protocol traffic
// for 700 ms), sends SIGUSR1 and measures until its layer surface commits
// its first frame after acknowledging the compositor's configure, that is
// until the surface is mapped. With --prime, an open and, MS later, a close
// come first, so the measured open finds what the first one loaded (a
// track's art) in place. Then reads its peak resident memory (VmHWM)
// and ends it. Prints one line per run: "<microseconds> <KiB>".
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
using Clock = std::chrono::steady_clock;

namespace {

long peak_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Reads what is there into `buf`; false at end of stream.
bool read_some(int fd, std::string& buf, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char chunk[65536];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cwd;
    int runs = 10, prime_ms = -1, i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (!std::strcmp(argv[i], "--cwd") && i + 1 < argc) cwd = argv[++i];
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--prime") && i + 1 < argc) prime_ms = std::atoi(argv[++i]);
    }
    if (i + 1 >= argc || !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "usage (on a Wayland display): bench-qs-signal-to-map [--cwd DIR] [--runs N] -- PROGRAM ARGS...\n");
        return 2;
    }
    setenv("WAYLAND_DEBUG", "client", 1);
    for (int run = 0; run < runs; ++run) {
        int pipefd[2];
        if (pipe2(pipefd, O_CLOEXEC) != 0) return 2;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
        pid_t pid;
        if (posix_spawn(&pid, argv[i + 1], &fa, nullptr, argv + i + 1, environ) != 0) {
            std::fprintf(stderr, "bench-qs-signal-to-map: cannot start %s\n", argv[i + 1]);
            return 2;
        }
        close(pipefd[1]);
        int fd = pipefd[0];
        std::string buf;
        // Settled: 700 ms without protocol traffic (the panel's first reads done).
        auto settle = [&] {
            auto quiet_since = Clock::now();
            size_t seen = 0;
            while (Clock::now() - quiet_since < std::chrono::milliseconds(700)) {
                if (!read_some(fd, buf, 50)) break;
                if (buf.size() != seen) {
                    seen = buf.size();
                    quiet_since = Clock::now();
                }
            }
            buf.clear();
        };
        settle();
        if (prime_ms >= 0) {
            kill(pid, SIGUSR1);
            auto until = Clock::now() + std::chrono::milliseconds(prime_ms);
            while (Clock::now() < until && read_some(fd, buf, 20)) buf.clear();
            kill(pid, SIGUSR1);
            settle();
        }
        auto t0 = Clock::now();
        kill(pid, SIGUSR1);
        bool acked = false, mapped = false;
        std::string line;
        auto deadline = t0 + std::chrono::seconds(10);
        while (!mapped && Clock::now() < deadline) {
            if (!read_some(fd, buf, 20)) break;
            size_t nl;
            while (!mapped && (nl = buf.find('\n')) != std::string::npos) {
                line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                if (line.find("-> zwlr_layer_surface_v1@") != std::string::npos && line.find(".ack_configure(") != std::string::npos)
                    acked = true;
                else if (acked && line.find("-> wl_surface@") != std::string::npos && line.find(".commit()") != std::string::npos)
                    mapped = true;
            }
        }
        auto t1 = Clock::now();
        long kib = peak_kib(pid);
        kill(pid, SIGTERM);
        // Drain so the program never blocks on a full pipe while ending.
        while (read_some(fd, buf, 100)) buf.clear();
        close(fd);
        int st;
        waitpid(pid, &st, 0);
        if (!mapped) {
            std::fprintf(stderr, "bench-qs-signal-to-map: no mapped layer surface after SIGUSR1\n");
            return 1;
        }
        std::printf("%lld %ld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()), kib);
        std::fflush(stdout);
    }
    return 0;
}

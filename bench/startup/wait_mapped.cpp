// bench-wait-mapped [--cwd DIR] [--settle MS] [--time FILE] [--mem FILE] -- PROGRAM ARGS...
// Starts PROGRAM and ends it (SIGTERM) as soon as the X server maps its first
// top-level window. With --time it appends the time from the start to the
// map (microseconds) to FILE; with --settle it waits that long after the
// map, and with --mem it appends the program's peak resident memory (VmHWM,
// KiB) to FILE before ending it.
// Only for a private display on which nothing else maps windows.
#include <X11/Xlib.h>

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
#include <thread>
#include <unistd.h>

extern char** environ;

static long peak_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int main(int argc, char** argv) {
    std::string cwd, mem, time_file;
    int settle_ms = 0, i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (!std::strcmp(argv[i], "--cwd") && i + 1 < argc) cwd = argv[++i];
        else if (!std::strcmp(argv[i], "--settle") && i + 1 < argc) settle_ms = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--mem") && i + 1 < argc) mem = argv[++i];
        else if (!std::strcmp(argv[i], "--time") && i + 1 < argc) time_file = argv[++i];
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr,
                     "usage: bench-wait-mapped [--cwd DIR] [--settle MS] [--time FILE] [--mem FILE] -- PROGRAM ARGS...\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "bench-wait-mapped: no display\n");
        return 2;
    }
    // Watch before starting, so no map can slip past.
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const auto started = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, argv[i + 1], &fa, nullptr, argv + i + 1, environ) != 0) {
        std::fprintf(stderr, "bench-wait-mapped: cannot start %s\n", argv[i + 1]);
        return 2;
    }
    bool mapped = false;
    int fd = ConnectionNumber(dpy);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!mapped && std::chrono::steady_clock::now() < deadline) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && !ev.xmap.override_redirect) mapped = true;
        }
        if (mapped) break;
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            std::fprintf(stderr, "bench-wait-mapped: the program ended before mapping a window\n");
            return 1;
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 50);
    }
    const auto mapped_at = std::chrono::steady_clock::now();
    if (mapped && !time_file.empty()) {
        if (FILE* f = std::fopen(time_file.c_str(), "a")) {
            std::fprintf(f, "%lld\n",
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(mapped_at - started).count()));
            std::fclose(f);
        }
    }
    if (mapped && settle_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    if (mapped && !mem.empty()) {
        if (FILE* f = std::fopen(mem.c_str(), "a")) {
            std::fprintf(f, "%ld\n", peak_kib(pid));
            std::fclose(f);
        }
    }
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
    XCloseDisplay(dpy);
    return mapped ? 0 : 1;
}

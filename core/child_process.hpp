#pragma once
// A program started without waiting whose end we still want to learn: the
// installer line and the cloud sign-in program. The handle asks without
// blocking whether the child has ended, can wait for it a bounded time, and
// when dropped before the end leaves the reaping to a GLib child watch.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace pellum {

class ChildProcess {
public:
    // Starts argv[0] (searched on PATH) with our environment, working
    // directory and standard streams. Throws std::system_error when it
    // cannot be started (std::errc::no_such_file_or_directory when missing).
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // Non-blocking: true once the child has ended (it is then reaped).
    bool poll();
    // Waits at most `timeout` for the end; true when it ended.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    explicit ChildProcess(int pid) : pid_(pid) {}
    int pid_;
    bool ended_ = false;
};

}  // namespace pellum

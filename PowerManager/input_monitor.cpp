/*
 * Watches the input devices from a worker thread and reports key, relative and absolute events as
 * activity. run() sets up a directory watch, adds the devices already there and then stays in
 * watch_loop(), where one poll covers the stop pipe, the directory and the devices. Devices join
 * through consider(), at the start or when their node appears or changes, and leave when a read
 * fails. Activity reaches the idle timer by a post to the main loop.
 */
#include "input_monitor.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

#include <linux/input-event-codes.h>

#include "core/log.hpp"
#include "core/main_loop.hpp"
#include "evdev_device.hpp"
#include "idle.hpp"
#include "input_classes.hpp"

namespace pellum::pm {

// Held by unique_ptr in `devices_`, so its address stays the same when the vector grows or closes
// a gap; watch_loop() relies on that.
struct InputMonitor::Watched {
    std::string path;
    std::unique_ptr<InputDevice> dev;
};

namespace {

// Accepts "event" followed by digits alone: "event12" gives 12, while "event" and "event1a" are
// refused. The cap is checked after each digit, so `n` cannot overflow.
bool event_node_number(const std::string& name, long* number) {
    if (name.rfind("event", 0) != 0 || name.size() == 5) return false;
    long n = 0;
    for (size_t i = 5; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        n = n * 10 + (name[i] - '0');
        if (n > 1000000) return false;
    }
    *number = n;
    return true;
}

bool is_activity(const InputEvent& e) { return e.type == EV_KEY || e.type == EV_REL || e.type == EV_ABS; }

}  // namespace

InputMonitor::InputMonitor(std::string directory, Opener opener, std::function<void()> on_activity)
    : directory_(std::move(directory)), opener_(std::move(opener)), on_activity_(std::move(on_activity)) {
    if (::pipe2(stop_fd_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
}

InputMonitor::~InputMonitor() {
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
    for (int fd : stop_fd_)
        if (fd >= 0) ::close(fd);
}

void InputMonitor::stop() {
    // The byte is never read back, so the pipe stays readable: a stop() before the loop begins
    // still ends it, and a write that fails on a full pipe loses nothing.
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_[1], &b, 1);
}

std::vector<std::string> InputMonitor::list_devices() const {
    std::vector<std::pair<long, std::string>> found;
    DIR* d = ::opendir(directory_.c_str());
    if (!d) return {};
    while (dirent* e = ::readdir(d)) {
        long n = 0;
        if (event_node_number(e->d_name, &n)) found.emplace_back(n, directory_ + "/" + e->d_name);
    }
    ::closedir(d);
    // Sorted by number, not by text: event2 comes before event10.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

bool InputMonitor::consider(const std::string& path) {
    for (const auto& w : devices_)
        if (w->path == path) return false;
    std::unique_ptr<InputDevice> dev;
    try {
        dev = opener_(path);
        if (!dev || !is_watched_class(*dev)) return false;
    } catch (...) {
        return false;  // not readable by this user, or gone: passed over silently
    }
    InputDevice& kept = *dev;
    devices_.push_back(std::make_unique<Watched>(Watched{path, std::move(dev)}));
    try {
        std::string labels;
        for (const auto& l : class_labels(kept)) labels += (labels.empty() ? "" : ", ") + l;
        log_line("Monitoring input device: " + kept.name() + " (" + labels + ")");
    } catch (...) {
        // Kept all the same; only its line is lost.
    }
    return true;
}

void InputMonitor::run() {
    try {
        // Watch first, then list: a device plugged in between is not missed.
        inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // IN_ATTRIB matters because a node may appear before its permissions are set: an open that
        // failed at IN_CREATE gets another chance when they change.
        if (inotify_fd_ >= 0 &&
            ::inotify_add_watch(inotify_fd_, directory_.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) {
            ::close(inotify_fd_);
            inotify_fd_ = -1;
        }
        for (const std::string& path : list_devices()) consider(path);
        if (devices_.empty()) {
            log_line("No input devices found to monitor");
            if (inotify_fd_ < 0) return;
        }
        watch_loop();
    } catch (const std::exception& e) {
        log_line(std::string("Error in input monitoring: ") + e.what());
    }
}

void InputMonitor::handle_directory_changes() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            long number = 0;
            if (ev->len && event_node_number(ev->name, &number)) consider(directory_ + "/" + ev->name);
            // Records vary in length: `len` counts the name with its padding, and is 0 when there
            // is no name.
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
}

void InputMonitor::watch_loop() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({stop_fd_[0], POLLIN, 0});
        // poll skips a negative descriptor, so without inotify this slot stays as a placeholder
        // and devices still start at index 2.
        fds.push_back({inotify_fd_, POLLIN, 0});
        for (const auto& w : devices_) fds.push_back({w->dev->fd(), POLLIN, 0});
        // No time-out: stop() and every change wake the poll, and an idle
        // daemon should not wake for nothing.
        const int rc = ::poll(fds.data(), fds.size(), -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (rc == 0) continue;
        if (fds[0].revents) return;
        // Devices first, in watch order; a failing one leaves the set.
        std::vector<Watched*> ready;
        // Pointers are gathered first, as an erase below shifts the indexes that tie `fds` to
        // `devices_`. Any revents will do: an unplugged device may show only POLLERR or POLLHUP,
        // and its failing read then removes it.
        for (size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents) ready.push_back(devices_[i - 2].get());
        for (Watched* w : ready) {
            bool failed = false;
            try {
                for (const InputEvent& e : w->dev->read_pending())
                    if (is_activity(e)) on_activity_();
            } catch (...) {
                failed = true;
            }
            if (failed)
                devices_.erase(std::find_if(devices_.begin(), devices_.end(),
                                            [w](const auto& p) { return p.get() == w; }));
        }
        // Done last, so a device whose read has just failed is out of the set before consider()
        // checks a new node at the same path for duplicates.
        if (fds[1].revents) handle_directory_changes();
    }
}

void start_input_thread() {
    // Without it no activity is seen, and idle would dim and suspend under
    // the user's hands: the start is tried again each second.
    run_worker_retrying("monitor_input_devices", [] {
        // The callback runs on the worker, while the idle state is handled on the main loop, so it
        // only posts the reset.
        InputMonitor monitor("/dev/input", open_evdev_device, [] { post_to_main([] { reset_idle_timer(); }); });
        monitor.run();
    });
}

}  // namespace pellum::pm

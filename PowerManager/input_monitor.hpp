#pragma once
// The input-activity monitor: watches the keyboards, pointers, touchpads and
// gamepads of a directory of input event nodes and reports every key,
// relative-motion and absolute-axis event. Devices that appear later (a
// newly plugged keyboard) are classified and watched too.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input_device.hpp"

namespace pellum::pm {

class InputMonitor {
public:
    using Opener = std::function<std::unique_ptr<InputDevice>(const std::string& path)>;

    // `on_activity` runs on the monitor's thread once per activity event.
    InputMonitor(std::string directory, Opener opener, std::function<void()> on_activity);
    ~InputMonitor();
    InputMonitor(const InputMonitor&) = delete;
    InputMonitor& operator=(const InputMonitor&) = delete;

    // The thread body. Returns when no device is found and the directory
    // cannot be watched, on a failure of its own (logged), or after stop().
    void run();
    // Makes run() return at its next wake-up; safe from any thread.
    void stop();

    // The event nodes ("eventN") of the directory, in number order.
    std::vector<std::string> list_devices() const;

private:
    struct Watched;
    // Opens and classifies one node; true when it is now watched.
    bool consider(const std::string& path);
    void watch_loop();
    void handle_directory_changes();

    std::string directory_;
    Opener opener_;
    std::function<void()> on_activity_;
    std::vector<std::unique_ptr<Watched>> devices_;
    int inotify_fd_ = -1;
    int stop_fd_[2] = {-1, -1};
};

// The daemon's input thread: /dev/input through libevdev, each event posting
// reset_idle_timer to the main loop. A thread that cannot start is tried
// again a second later, from the main loop.
void start_input_thread();

}  // namespace pellum::pm

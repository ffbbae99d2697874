#pragma once
// A Linux input event node read through libevdev, opened without a grab so
// the compositor keeps every event.
#include <memory>
#include <string>

#include "input_device.hpp"

struct libevdev;

namespace pellum::pm {

class EvdevDevice : public InputDevice {
public:
    // Throws std::system_error when the node cannot be opened or is no evdev device.
    explicit EvdevDevice(const std::string& path);
    ~EvdevDevice() override;
    EvdevDevice(const EvdevDevice&) = delete;
    EvdevDevice& operator=(const EvdevDevice&) = delete;

    std::string name() const override;
    std::set<unsigned> codes(unsigned type) const override;
    int fd() const override { return fd_; }
    std::vector<InputEvent> read_pending() override;

private:
    int fd_ = -1;
    libevdev* dev_ = nullptr;
};

std::unique_ptr<InputDevice> open_evdev_device(const std::string& path);

}  // namespace pellum::pm

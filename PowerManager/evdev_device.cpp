/*
 * Opens an input node without blocking and hands its descriptor to libevdev, which then answers
 * the name and code queries. Reading drains whatever the kernel has queued and returns it in one
 * batch, so a caller polls the descriptor and reads when it is ready. Failures surface as
 * std::system_error.
 */
#include "evdev_device.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include <libevdev/libevdev.h>

namespace pellum::pm {

EvdevDevice::EvdevDevice(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
    const int rc = libevdev_new_from_fd(fd_, &dev_);
    // The destructor does not run for an object whose constructor throws, so the descriptor is
    // closed here.
    if (rc < 0) {
        ::close(fd_);
        throw std::system_error(-rc, std::generic_category(), path);
    }
}

EvdevDevice::~EvdevDevice() {
    // libevdev does not close the descriptor it was given, so both are released.
    if (dev_) libevdev_free(dev_);
    if (fd_ >= 0) ::close(fd_);
}

std::string EvdevDevice::name() const {
    const char* n = libevdev_get_name(dev_);
    return n ? n : "";
}

std::set<unsigned> EvdevDevice::codes(unsigned type) const {
    std::set<unsigned> out;
    if (!libevdev_has_event_type(dev_, type)) return out;
    const int max = libevdev_event_type_get_max(type);
    for (int c = 0; c <= max; ++c)
        if (libevdev_has_event_code(dev_, type, static_cast<unsigned>(c))) out.insert(static_cast<unsigned>(c));
    return out;
}

std::vector<InputEvent> EvdevDevice::read_pending() {
    std::vector<InputEvent> out;
    input_event ev{};
    unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
    for (;;) {
        const int rc = libevdev_next_event(dev_, flags, &ev);
        // In sync mode this only means the resync events are used up; in normal mode the queue is
        // empty and the batch is complete.
        if (rc == -EAGAIN) {
            if (flags == LIBEVDEV_READ_FLAG_SYNC) {
                flags = LIBEVDEV_READ_FLAG_NORMAL;  // resync done, back to normal reading
                continue;
            }
            break;
        }
        if (rc < 0) throw std::system_error(-rc, std::generic_category(), "reading " + name());
        // The kernel dropped events: the resync events follow in sync mode.
        if (rc == LIBEVDEV_READ_STATUS_SYNC) flags = LIBEVDEV_READ_FLAG_SYNC;
        out.push_back({ev.type, ev.code, ev.value});
    }
    return out;
}

std::unique_ptr<InputDevice> open_evdev_device(const std::string& path) { return std::make_unique<EvdevDevice>(path); }

}  // namespace pellum::pm

#pragma once
// An opened input event device as the activity monitor and the class tests
// see it. The daemon opens evdev nodes (evdev_device.hpp); anything else
// that answers these questions can stand in.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace pellum::pm {

struct InputEvent {
    uint16_t type = 0;
    uint16_t code = 0;
    int32_t value = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    // The name the kernel reports. Throws on failure.
    virtual std::string name() const = 0;
    // The codes the device can produce for one event type (a capability
    // query); empty for a type it does not report. Throws on failure.
    virtual std::set<unsigned> codes(unsigned type) const = 0;
    // Readable while events are pending.
    virtual int fd() const = 0;
    // Every event pending now. Throws when the device cannot be read (gone).
    virtual std::vector<InputEvent> read_pending() = 0;
};

}  // namespace pellum::pm

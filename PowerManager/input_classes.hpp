#pragma once
// Which input devices a person handles: the four class tests. Each makes its
// own capability query and lets a failed query through as an exception.
#include <string>
#include <vector>

#include "input_device.hpp"

namespace pellum::pm {

bool _is_keyboard(const InputDevice& dev);
bool _is_pointer(const InputDevice& dev);
bool _is_touchpad(const InputDevice& dev);
bool _is_gamepad(const InputDevice& dev);

// The first test that holds decides that the device is watched.
bool is_watched_class(const InputDevice& dev);
// Every class the device is in, as "keyboard", "mouse", "touchpad", "gamepad".
std::vector<std::string> class_labels(const InputDevice& dev);

}  // namespace pellum::pm

/*
 * Classifies a device by the event codes it can produce, helped for touchpads and gamepads by
 * words in its name. Classes may overlap: is_watched_class() stops at the first that fits, while
 * class_labels() runs all four tests.
 */
#include "input_classes.hpp"

#include <initializer_list>

#include <linux/input-event-codes.h>

#include "core/text.hpp"

namespace pellum::pm {
namespace {

bool has_any(const std::set<unsigned>& set, std::initializer_list<unsigned> codes) {
    for (unsigned c : codes)
        if (set.count(c)) return true;
    return false;
}

bool name_has_any(const InputDevice& dev, std::initializer_list<const char*> words) {
    const std::string name = ascii_lower(dev.name());
    for (const char* w : words)
        if (name.find(w) != std::string::npos) return true;
    return false;
}

}  // namespace

bool _is_keyboard(const InputDevice& dev) { return has_any(dev.codes(EV_KEY), {KEY_A, KEY_Z, KEY_ENTER}); }

bool _is_pointer(const InputDevice& dev) {
    const auto rel = dev.codes(EV_REL);
    const auto keys = dev.codes(EV_KEY);
    // Both axes are required, so a device with only a wheel is no pointer.
    if (!(rel.count(REL_X) && rel.count(REL_Y))) return false;
    return has_any(keys, {BTN_LEFT, BTN_MOUSE});
}

bool _is_touchpad(const InputDevice& dev) {
    const auto abs = dev.codes(EV_ABS);
    const auto keys = dev.codes(EV_KEY);
    const bool axis = has_any(abs, {ABS_X, ABS_Y, ABS_MT_POSITION_X, ABS_MT_POSITION_Y});
    const bool touch = has_any(keys, {BTN_TOUCH, BTN_TOOL_FINGER, BTN_TOOL_DOUBLETAP, BTN_LEFT});
    const bool named = name_has_any(dev, {"touchpad", "synaptics", "elan"});
    // The name alone is enough, whatever the codes. A device with ABS_X and BTN_LEFT but no
    // relative axes fails _is_pointer() and is caught here.
    return (axis && touch) || named;
}

bool _is_gamepad(const InputDevice& dev) {
    const auto keys = dev.codes(EV_KEY);
    const auto abs = dev.codes(EV_ABS);
    // One match is enough, and several names share a code: BTN_GAMEPAD, BTN_SOUTH and BTN_A are
    // the same button.
    const bool buttons =
        has_any(keys, {BTN_GAMEPAD, BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_A, BTN_B, BTN_X, BTN_Y});
    int axes = 0;
    for (unsigned a : {ABS_X, ABS_Y, ABS_RX, ABS_RY, ABS_Z, ABS_RZ}) axes += abs.count(a) ? 1 : 0;
    const bool named =
        name_has_any(dev, {"gamepad", "joystick", "controller", "xbox", "playstation", "dualshock", "dualsense"});
    // Without a pad button it takes both: ABS_X and ABS_Y on a "joystick" pass with two axes, a
    // lone ABS_Z on one does not.
    return buttons || (axes >= 2 && named);
}

bool is_watched_class(const InputDevice& dev) {
    return _is_keyboard(dev) || _is_pointer(dev) || _is_touchpad(dev) || _is_gamepad(dev);
}

std::vector<std::string> class_labels(const InputDevice& dev) {
    std::vector<std::string> labels;
    if (_is_keyboard(dev)) labels.emplace_back("keyboard");
    if (_is_pointer(dev)) labels.emplace_back("mouse");
    if (_is_touchpad(dev)) labels.emplace_back("touchpad");
    if (_is_gamepad(dev)) labels.emplace_back("gamepad");
    return labels;
}

}  // namespace pellum::pm

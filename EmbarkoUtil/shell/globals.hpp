#pragma once
// Process-wide values of the wizard, set during start-up.
namespace Gtk {
class Widget;
}

// False when the wizard was built without its D-Bus client facility; the
// page container then leaves NetworkManager alone.
extern bool DBUS_AVAILABLE;

// The theme preview ("box_theme_prev" of ui/app.glade), parentless until the
// theme page packs it. Empty until the main window is built.
extern Gtk::Widget* THEMEPREV;

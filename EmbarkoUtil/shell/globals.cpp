/*
 * Fixes the D-Bus flag at compile time; the preview pointer starts null.
 */
#include "shell/globals.hpp"

#ifdef PELLUM_DBUS
bool DBUS_AVAILABLE = true;
#else
bool DBUS_AVAILABLE = false;
#endif

Gtk::Widget* THEMEPREV = nullptr;

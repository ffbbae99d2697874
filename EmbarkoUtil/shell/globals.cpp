#include "shell/globals.hpp"

#include "pages/language/oobe_pages.hpp"

#ifdef PELLUM_DBUS
bool DBUS_AVAILABLE = true;
#else
bool DBUS_AVAILABLE = false;
#endif

Gtk::Widget* THEMEPREV = nullptr;

#include "pages/language/oobe_pages.hpp"

bool DBUS_AVAILABLE = false;

#include "pages/language/oobe_pages.hpp"

void OOBEPages::build_keyboard_page() { _clear(page_kbd); }

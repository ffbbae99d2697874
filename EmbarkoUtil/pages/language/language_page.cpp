#include "pages/language/oobe_pages.hpp"

void OOBEPages::build_language_page() { _clear(page_lang); }

#pragma once
// The language lines of ~/.profile, written after a language choice and
// after a language pack was installed.
#include <string>

// Drops every "export LANG=" and "export LANGUAGE=" line of ~/.profile and
// appends the two for `lang_code` (tr_TR). Throws when the code could run as
// shell or the file cannot be read or written.
void set_user_language_utf8(const std::string& lang_code);

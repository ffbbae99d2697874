#pragma once
// Whether the wizard runs in the live session of the installation disk.
// The hardware check asks the same question.
#include <string>

// True when _OOBE_TESTING_LIVE is "1", or the login name, the host name and
// the login's full name are those of the live session. Never fails: any
// failure counts as not live.
bool is_live_environment();

// The comparison itself, for the three values already read.
bool is_live_identity(const std::string& username, const std::string& hostname, const std::string& full_name);

// The full name of a user-database comment field: up to its first ",".
std::string full_name_of_gecos(const char* gecos);

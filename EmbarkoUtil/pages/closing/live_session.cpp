/*
 * Decides whether this is a live session from an environment override, or else from login, host
 * and full name, which must all match.
 */
#include "pages/closing/live_session.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

std::string full_name_of_gecos(const char* gecos) {
    if (!gecos) return "";
    std::string field = gecos;
    // "Ann,Room 4" gives "Ann"; without a comma, find returns npos and the whole field is kept.
    return field.substr(0, field.find(','));
}

bool is_live_identity(const std::string& username, const std::string& hostname, const std::string& full_name) {
    return username == "corvane" && hostname == "corvane" && full_name == "Ghwrzlb Ypjixdw Lmon Zgrm";
}

bool is_live_environment() {
    const char* forced = std::getenv("_OOBE_TESTING_LIVE");
    if (forced && std::strcmp(forced, "1") == 0) return true;

    // The login of the controlling terminal, not the effective user.
    const char* login = ::getlogin();
    if (!login) return false;
    const std::string username = login;

    // Zero-filled and one byte longer than the size passed on, so the name stays terminated.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return false;
    const std::string hostname = host;

    std::string full_name;
    struct passwd pwd{};
    struct passwd* found = nullptr;
    char buf[16384];
    // An unknown user also returns 0, with found left null.
    if (::getpwnam_r(username.c_str(), &pwd, buf, sizeof buf, &found) == 0 && found)
        full_name = full_name_of_gecos(found->pw_gecos);

    return is_live_identity(username, hostname, full_name);
}

#pragma once
// The caffeine service object, exported at /com/talvex/Pellum/Caffeine on
// the connection that owns the bus name.
#include <string>

#include <giomm/dbusconnection.h>

namespace pellum::pm {

inline constexpr const char* caffeine_bus_name = "com.talvex.Pellum.Caffeine";
inline constexpr const char* caffeine_object_path = "/com/talvex/Pellum/Caffeine";

class CaffeineDBusService {
public:
    // Exports the object; throws Glib::Error when it cannot.
    CaffeineDBusService(Glib::RefPtr<Gio::DBus::Connection> connection, std::string bus_name);
    ~CaffeineDBusService();
    CaffeineDBusService(const CaffeineDBusService&) = delete;
    CaffeineDBusService& operator=(const CaffeineDBusService&) = delete;

    const std::string& bus_name() const { return bus_name_; }

    bool Toggle();
    bool GetStatus();
    // Switches only when `enable` differs from the mode; false when
    // switching on was asked for and failed.
    bool SetStatus(bool enable);

private:
    Glib::RefPtr<Gio::DBus::Connection> connection_;
    std::string bus_name_;
    unsigned registration_ = 0;
};

// Asks the bus for `name` (no special flags); throws std::runtime_error
// unless this connection now owns it.
void request_bus_name(const Glib::RefPtr<Gio::DBus::Connection>& bus, const std::string& name);

}  // namespace pellum::pm

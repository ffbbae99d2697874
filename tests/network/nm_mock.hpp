#pragma once
// python3-dbusmock's NetworkManager template on the test's private system
// bus, with the Wi-Fi properties the wizard reads added.
#include <cstdio>
#include <string>
#include <vector>

#include "harness/dbus_mock.hpp"

namespace nmtest {

inline constexpr const char* kRoot = "/org/freedesktop/NetworkManager";
inline constexpr const char* kName = "org.freedesktop.NetworkManager";
inline constexpr const char* kWirelessIface = "org.freedesktop.NetworkManager.Device.Wireless";
inline constexpr const char* kApIface = "org.freedesktop.NetworkManager.AccessPoint";

inline std::string unquote(std::string out) {
    // gdbus prints ('/path',) or (objectpath '/path',)
    auto a = out.find('\''), b = out.rfind('\'');
    return a == std::string::npos || b <= a ? out : out.substr(a + 1, b - a - 1);
}

class NetworkManagerMock {
public:
    NetworkManagerMock() : mock_("networkmanager", kName) {}
    std::string add_wifi(const std::string& name) {
        std::string dev = unquote(mock_.mock_call(kRoot, "AddWiFiDevice", {name, name, "100"}));
        // NetworkManager's devices carry the associated access point; the
        // template leaves it out.
        mock_.mock_call(dev, "AddProperty", {kWirelessIface, "ActiveAccessPoint", "<objectpath '/'>"});
        return dev;
    }
    std::string add_ethernet(const std::string& name) {
        return unquote(mock_.mock_call(kRoot, "AddEthernetDevice", {name, name, "100"}));
    }
    std::string add_ap(const std::string& dev, const std::string& name, const std::string& ssid, int strength,
                       unsigned security = 0) {
        return unquote(mock_.mock_call(kRoot, "AddAccessPoint",
                                       {dev, name, ssid, "00:11:22:33:44:55", "2", "2412", "54000",
                                        std::to_string(strength), std::to_string(security)}));
    }
    void set(const std::string& path, const std::string& iface, const std::string& prop, const std::string& value) {
        mock_.mock_call(kRoot, "SetProperty", {path, iface, prop, value});
    }
    void connectivity(unsigned value) { set(kRoot, kName, "Connectivity", "<uint32 " + std::to_string(value) + ">"); }
    void devices_method(const std::string& code) { method(kRoot, kName, "GetDevices", "", "ao", code); }
    // Puts (or replaces) a method of `iface` on the object at `path`.
    void method(const std::string& path, const std::string& iface, const std::string& name, const std::string& in,
                const std::string& out, const std::string& code) {
        mock_.mock_call(path, "AddMethod", {iface, name, in, out, code});
    }

private:
    pellum::test::DbusMock mock_;
};

// A byte string in gdbus's text form.
inline std::string byte_array(const std::string& bytes) {
    if (bytes.empty()) return "@ay []";
    std::string out = "[byte ";
    for (size_t i = 0; i < bytes.size(); ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(bytes[i]));
        out += (i ? ", " : "") + std::string(hex);
    }
    return out + "]";
}

}  // namespace nmtest

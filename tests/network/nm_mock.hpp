#pragma once
// python3-dbusmock's NetworkManager template on the test's private system
// bus, with the Wi-Fi properties the wizard reads added.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/process.hpp"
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

// Network set-up inside the test's private network namespace; `ip` by its
// path, since page tests narrow PATH to their stand-ins.
inline std::string ip_program() {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(p, X_OK) == 0) return p;
    return "ip";
}
inline void ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ip_program()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = pellum::run(argv);
    if (!r.ok()) throw std::runtime_error("ip failed: " + r.err + r.failure_text("ip"));
}
inline void make_local(const char* addr) { ip({"addr", "add", std::string(addr) + "/32", "dev", "lo"}); }
// Packets to `addr` leave through a veth pair whose far end nobody answers
// on: the connection attempt waits, as for a silently dropping host.
inline void make_dropped(const char* addr) {
    if (!pellum::run({ip_program(), "link", "show", "drop0"}).ok()) {
        ip({"link", "add", "drop0", "type", "veth", "peer", "name", "drop1"});
        ip({"link", "set", "drop0", "up"});
        ip({"link", "set", "drop1", "up"});
    }
    ip({"route", "add", std::string(addr) + "/32", "dev", "drop0"});
}

// A listener on addr:53 inside the test's network namespace; the kernel
// completes connections to it, and accepted() counts them.
class Listener {
public:
    explicit Listener(const char* addr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(53);
        ::inet_pton(AF_INET, addr, &sa.sin_addr);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen");
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // Connections made so far (each is taken and closed).
    int accepted() {
        for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(c);
            ++accepted_;
        }
        return accepted_;
    }

private:
    int fd_;
    int accepted_ = 0;
};

}  // namespace nmtest

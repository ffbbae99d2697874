#pragma once
// The wizard's link to NetworkManager on the system bus, made once while the
// pages are built: the Wi-Fi device it found, the reads the Wi-Fi list makes
// through it, and the connectivity answer the routing asks for. The link is
// made and read on the main thread; a connectivity test may run on a worker
// through its own ConnectivityCheck. The flags and handles are written only
// by init_network_manager() and never renewed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <giomm/dbusconnection.h>
#include <giomm/dbusproxy.h>

// One listed Wi-Fi network: the strongest access point of its name.
struct ApInfo {
    std::string ssid;                     // the bytes as the access point gives them, never empty
    std::string display_name;             // ssid as readable text (decode_ssid)
    int strength = 0;                     // 0 to 100
    std::optional<std::string> security;  // "WPA2", "WPA", "WEP" or none
    bool active = false;                  // the device is associated with it
};

// A TCP endpoint probed on port 53 when NetworkManager does not report full
// connectivity: two public DNS resolvers, tried in order.
struct ConnectivityProbe {
    const char* address;  // numeric IPv4
    uint16_t port;
};
inline constexpr ConnectivityProbe CONNECTIVITY_PROBES[] = {{"1.1.1.1", 53}, {"9.9.9.9", 53}};

// What one connectivity test needs, copied out of the link so that a worker
// can run it while the page (and the link) may go: the flag and a shared
// handle on NetworkManager's properties.
struct ConnectivityCheck {
    bool nm_available = false;
    Glib::RefPtr<Gio::DBus::Proxy> nm_props;
    // Online: NetworkManager says full connectivity, or a probe connects
    // within a second. Blocks the caller while it tests (about 2 s at most
    // when both probes are dropped); never throws.
    bool run() const;
};

class NetworkManagerLink {
public:
    bool nm_available = false;
    bool wireless_available = false;
    Glib::RefPtr<Gio::DBus::Connection> bus;
    // NetworkManager's root object, through its own and its properties interface.
    Glib::RefPtr<Gio::DBus::Proxy> nm;
    Glib::RefPtr<Gio::DBus::Proxy> nm_props;
    // The Wi-Fi device, through its properties and its wireless interface.
    Glib::RefPtr<Gio::DBus::Proxy> wireless_proxy;
    Glib::RefPtr<Gio::DBus::Proxy> wireless;

    // Connects and looks for the Wi-Fi device; reports its own failures.
    void init_network_manager();
    void find_wireless_device();
    // The test as a value a worker can keep, and the test run here and now
    // (blocking the caller while it tests).
    ConnectivityCheck connectivity_check() const { return {nm_available, nm_props}; }
    bool check_internet_connection() const { return connectivity_check().run(); }

    // Wi-Fi reads of the list; each throws on a failed call.
    void request_scan() const;
    std::vector<std::string> get_access_points() const;
    std::string active_access_point() const;
    // One access point's record without `active`; none (with the log line
    // "Error getting AP info: ...") when it cannot be read, none silently
    // when its name is empty.
    std::optional<ApInfo> get_ap_info_oobe(const std::string& ap_path) const;
    // The list's entries: per name the strongest access point (the first of
    // equally strong ones), strongest first, ties in the order names were
    // first met. Throws when the device's list or active point can't be read.
    std::vector<ApInfo> collect_networks() const;
};

// The access point's name as text: invalid UTF-8 sequences become U+FFFD.
std::string decode_ssid(std::string_view bytes);
// Keeps per name (its bytes) the strongest record and orders them as the
// list shows them.
std::vector<ApInfo> strongest_per_name(const std::vector<std::pair<std::string, ApInfo>>& records,
                                       const std::string& active_path);
// Whether a TCP connection to address:port opens within `timeout`.
bool probe_tcp(const char* address, uint16_t port, std::chrono::milliseconds timeout);
// The signal icon of a row for a strength of 0 to 100.
const char* wifi_signal_icon(int strength);

/*
 * Finds a Wi-Fi device through NetworkManager on the system bus, reads its access points and tells
 * whether the machine is online. init_network_manager() has to succeed first, because the Wi-Fi
 * reads use the proxies it stores without checking them. collect_networks() reads the access point
 * paths, turns each into a record and merges the records by network name. The connectivity test
 * asks NetworkManager and otherwise opens plain TCP connections, so it still gives an answer
 * without the bus. A failed or oddly typed bus read throws; the setup, the single access point
 * read and the connectivity test catch that, while the other Wi-Fi reads pass it to their caller.
 */
#include "pages/network/network_manager_link.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glibmm/variant.h>

#include "core/ini.hpp"
#include "core/log.hpp"

namespace {

constexpr const char* kNmName = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
constexpr const char* kNmIface = "org.freedesktop.NetworkManager";
constexpr const char* kPropsIface = "org.freedesktop.DBus.Properties";
constexpr const char* kDeviceIface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWirelessIface = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kApIface = "org.freedesktop.NetworkManager.AccessPoint";
constexpr guint32 kDeviceTypeWifi = 2;
// Lower values, such as the 2 of a captive portal, do not count as online by themselves;
// ConnectivityCheck::run() then goes on to its probes.
constexpr guint32 kConnectivityFull = 4;

// A NetworkManager that does not answer must not hold the window for the
// bus's default 25 s per call: a call past this fails like any failed read.
constexpr int kCallTimeoutMs = 1000;

// Properties are always read with a fresh Get, and no signal is used, so
// the proxies neither preload nor subscribe.
Glib::RefPtr<Gio::DBus::Proxy> proxy_for(const Glib::RefPtr<Gio::DBus::Connection>& bus, const std::string& path,
                                         const char* iface) {
    auto proxy = Gio::DBus::Proxy::create_sync(
        bus, kNmName, path, iface, {},
        Gio::DBus::PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | Gio::DBus::PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS);
    proxy->set_default_timeout(kCallTimeoutMs);
    return proxy;
}

// Properties.Get(iface, name): the value inside the answer's variant.
Glib::VariantBase get_property(const Glib::RefPtr<Gio::DBus::Proxy>& props, const char* iface, const char* name) {
    auto args = Glib::VariantContainerBase::create_tuple(
        {Glib::Variant<Glib::ustring>::create(iface), Glib::Variant<Glib::ustring>::create(name)});
    Glib::VariantContainerBase reply = props->call_sync("Get", args);
    // Get answers with a tuple holding one variant, which in turn holds the value. Both layers
    // come off here; otherwise the type checks of the callers would see "v" instead of the
    // property's own type.
    Glib::Variant<Glib::VariantBase> boxed;
    reply.get_child(boxed, 0);
    return boxed.get();
}

// Unsigned numbers of any width NetworkManager uses (u for flags, y for strength).
guint32 as_uint(const Glib::VariantBase& v) {
    // The cast is needed because GLib's accessors take a non-const pointer; nothing is changed
    // through it. The type is tested first since a GLib getter given the wrong type merely logs
    // and returns 0, which would pass for a real value.
    const GVariant* g = v.gobj();
    if (g_variant_is_of_type(const_cast<GVariant*>(g), G_VARIANT_TYPE_UINT32))
        return g_variant_get_uint32(const_cast<GVariant*>(g));
    if (g_variant_is_of_type(const_cast<GVariant*>(g), G_VARIANT_TYPE_BYTE))
        return g_variant_get_byte(const_cast<GVariant*>(g));
    throw std::runtime_error("unexpected value type " + std::string(g_variant_get_type_string(const_cast<GVariant*>(g))));
}

std::string error_text(const Glib::Error& e) { return e.what().raw(); }

std::vector<std::string> object_paths(const Glib::VariantBase& v) {
    GVariant* g = const_cast<GVariant*>(v.gobj());
    if (!g_variant_is_of_type(g, G_VARIANT_TYPE("ao")))
        throw std::runtime_error("unexpected value type " + std::string(g_variant_get_type_string(g)));
    std::vector<std::string> out;
    gsize n = g_variant_n_children(g);
    out.reserve(n);
    for (gsize i = 0; i < n; ++i) {
        // Each child comes with a reference of its own, and its text belongs to it, so the string
        // is copied into the result before the reference is dropped.
        GVariant* child = g_variant_get_child_value(g, i);
        out.emplace_back(g_variant_get_string(child, nullptr));
        g_variant_unref(child);
    }
    return out;
}

std::string object_path(const Glib::VariantBase& v) {
    GVariant* g = const_cast<GVariant*>(v.gobj());
    if (!g_variant_is_of_type(g, G_VARIANT_TYPE_OBJECT_PATH))
        throw std::runtime_error("unexpected value type " + std::string(g_variant_get_type_string(g)));
    return g_variant_get_string(g, nullptr);
}

}  // namespace

// The order matters: find_wireless_device() calls through nm and bus. It catches its own bus
// errors, so a machine without Wi-Fi still ends with nm_available true. Two handlers are needed
// here and below because Glib::Error does not derive from std::exception.
void NetworkManagerLink::init_network_manager() {
    try {
        bus = Gio::DBus::Connection::get_sync(Gio::DBus::BUS_TYPE_SYSTEM);
        nm = proxy_for(bus, kNmPath, kNmIface);
        nm_props = proxy_for(bus, kNmPath, kPropsIface);
        nm_available = true;
        find_wireless_device();
        pellum::log_line("NetworkManager initialized successfully");
    } catch (const Glib::Error& e) {
        pellum::log_line("NetworkManager initialization failed: " + error_text(e));
        nm_available = false;
    } catch (const std::exception& e) {
        pellum::log_line(std::string("NetworkManager initialization failed: ") + e.what());
        nm_available = false;
    }
}

void NetworkManagerLink::find_wireless_device() {
    // Only the exact value "1" makes the machine look wired. nm_available stays true, so
    // connectivity is still asked of NetworkManager.
    const char* wired = std::getenv("_OOBE_TESTING_WIRED");
    if (wired && std::strcmp(wired, "1") == 0) {
        wireless_available = false;
        return;
    }
    std::vector<std::string> devices;
    try {
        devices = object_paths(nm->call_sync("GetDevices").get_child(0));
    } catch (const Glib::Error& e) {
        pellum::log_line("Error finding wireless device: " + error_text(e));
        return;
    } catch (const std::exception& e) {
        pellum::log_line(std::string("Error finding wireless device: ") + e.what());
        return;
    }
    for (const auto& path : devices) {
        // A device can vanish between the list and its type read (a USB
        // adapter pulled out): that one is skipped, the search goes on.
        try {
            auto props = proxy_for(bus, path, kPropsIface);
            if (as_uint(get_property(props, kDeviceIface, "DeviceType")) != kDeviceTypeWifi) continue;
            // Both proxies exist before either member is set, so an exception cannot leave one
            // handle without the other. wireless_proxy serves property reads and wireless serves
            // method calls. The first Wi-Fi device in the list wins.
            auto device = proxy_for(bus, path, kWirelessIface);
            wireless_proxy = props;
            wireless = device;
            wireless_available = true;
            pellum::log_line("Wireless device found");
            return;
        } catch (const Glib::Error& e) {
            pellum::log_line("Error finding wireless device: " + error_text(e));
        } catch (const std::exception& e) {
            pellum::log_line(std::string("Error finding wireless device: ") + e.what());
        }
    }
    pellum::log_line("No wireless device found");
}

bool ConnectivityCheck::run() const {
    if (nm_available && nm_props) {
        try {
            // A 4 answers at once. A 3, a failed read or an unexpected type is not taken as
            // offline: the probes run, and the first that connects makes the result true.
            if (as_uint(get_property(nm_props, kNmIface, "Connectivity")) == kConnectivityFull) return true;
        } catch (const Glib::Error&) {
            // The probes decide.
        } catch (const std::exception&) {
        }
    }
    for (const auto& probe : CONNECTIVITY_PROBES)
        if (probe_tcp(probe.address, probe.port, std::chrono::seconds(1))) return true;
    return false;
}

void NetworkManagerLink::request_scan() const {
    // RequestScan(a{sv}) with an empty options map.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    // g_variant_new() ends the builder and returns a floating reference, which the wrapper below
    // takes over, so neither needs freeing by hand.
    GVariant* args = g_variant_new("(a{sv})", &options);
    wireless->call_sync("RequestScan", Glib::VariantContainerBase(args, false));
}

std::vector<std::string> NetworkManagerLink::get_access_points() const {
    return object_paths(wireless->call_sync("GetAccessPoints").get_child(0));
}

std::string NetworkManagerLink::active_access_point() const {
    // NetworkManager gives the path "/" when the device is not associated; it equals no access
    // point's path, so no entry is then marked active.
    return object_path(get_property(wireless_proxy, kWirelessIface, "ActiveAccessPoint"));
}

std::optional<ApInfo> NetworkManagerLink::get_ap_info_oobe(const std::string& ap_path) const {
    try {
        // The properties are read one call at a time, and the access point can vanish between two
        // of them. Any failure drops this record alone, so the rest of the list survives. The
        // active mark is left for strongest_per_name().
        auto props = proxy_for(bus, ap_path, kPropsIface);
        Glib::VariantBase ssid_v = get_property(props, kApIface, "Ssid");
        guint32 strength = as_uint(get_property(props, kApIface, "Strength"));
        guint32 flags = as_uint(get_property(props, kApIface, "Flags"));
        guint32 wpa = as_uint(get_property(props, kApIface, "WpaFlags"));
        guint32 rsn = as_uint(get_property(props, kApIface, "RsnFlags"));
        GVariant* g = const_cast<GVariant*>(ssid_v.gobj());
        // The fixed array read below takes elements of one byte, which holds only for a byte
        // array.
        if (!g_variant_is_of_type(g, G_VARIANT_TYPE_BYTESTRING))
            throw std::runtime_error("unexpected value type " + std::string(g_variant_get_type_string(g)));
        gsize n = 0;
        // An empty array gives a null pointer and n = 0, hence the fallback to "" below. The
        // length is passed along, so a zero byte inside a name does not cut it short.
        const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(g, &n, 1));
        ApInfo info;
        // The bytes name the network; only the row shows them as text.
        info.ssid.assign(bytes ? bytes : "", n);
        // Hidden networks announce an empty name, which could neither be shown nor joined by name.
        if (info.ssid.empty()) return std::nullopt;
        info.display_name = decode_ssid(info.ssid);
        info.strength = static_cast<int>(strength);
        // The strongest scheme is tested first: an access point with both rsn and wpa set is
        // listed as "WPA2". With all three values 0 the network is open and security stays empty.
        if (rsn != 0)
            info.security = "WPA2";
        else if (wpa != 0)
            info.security = "WPA";
        else if (flags != 0)
            info.security = "WEP";
        return info;
    } catch (const Glib::Error& e) {
        pellum::log_line("Error getting AP info: " + error_text(e));
    } catch (const std::exception& e) {
        pellum::log_line(std::string("Error getting AP info: ") + e.what());
    }
    return std::nullopt;
}

std::vector<ApInfo> NetworkManagerLink::collect_networks() const {
    // A failure of this read or the next one ends the whole collection, unlike the failure of a
    // single access point in the loop.
    std::vector<std::string> paths = get_access_points();
    std::string active = active_access_point();
    std::vector<std::pair<std::string, ApInfo>> records;
    records.reserve(paths.size());
    for (const auto& path : paths)
        if (auto info = get_ap_info_oobe(path)) records.emplace_back(path, std::move(*info));
    return strongest_per_name(records, active);
}

std::string decode_ssid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        // A positive result is the length of a valid sequence, a negative one the length of the
        // bad part; the loop advances by either. The bytes 43 61 66 E9 become "Caf" and one
        // U+FFFD, so four bytes turn into six.
        int n = pellum::Ini::utf8_sequence(bytes.substr(i));
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<size_t>(n)));
            i += static_cast<size_t>(n);
        } else {
            out.append("\xEF\xBF\xBD");  // U+FFFD for the maximal ill-formed part
            i += static_cast<size_t>(-n);
        }
    }
    return out;
}

std::vector<ApInfo> strongest_per_name(const std::vector<std::pair<std::string, ApInfo>>& records,
                                       const std::string& active_path) {
    std::vector<ApInfo> table;  // in the order names were first met
    for (const auto& [path, record] : records) {
        // Names are compared as bytes, because different invalid names can decode to the same
        // text. With A at 40, B at 70 and A at 60, the second A replaces the first in its place,
        // and sorting gives B 70, A 60. An equal strength does not replace, so the first record
        // stays.
        auto it = std::find_if(table.begin(), table.end(), [&](const ApInfo& e) { return e.ssid == record.ssid; });
        if (it != table.end() && record.strength <= it->strength) continue;
        ApInfo entry = record;
        entry.active = path == active_path;
        if (it == table.end())
            table.push_back(std::move(entry));
        else
            *it = std::move(entry);
    }
    std::stable_sort(table.begin(), table.end(), [](const ApInfo& a, const ApInfo& b) { return a.strength > b.strength; });
    return table;
}

bool probe_tcp(const char* address, uint16_t port, std::chrono::milliseconds timeout) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // Accepts numeric addresses only, so the probe never waits for a name lookup.
    if (::inet_pton(AF_INET, address, &sa.sin_addr) != 1) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Worked out anew on each pass, so a signal does not extend the wait: interrupted
            // after 300 ms of 1000, poll() gets the remaining 700.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLOUT, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r > 0) {
                int err = 0;
                socklen_t len = sizeof err;
                // poll() also wakes for a refused connection, so SO_ERROR has to tell the outcome:
                // 0 means connected. On a timeout r is 0 and ok stays false.
                ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            }
            break;
        }
    }
    ::close(fd);
    return ok;
}

const char* wifi_signal_icon(int strength) {
    // The bounds are exclusive: 81 is excellent and 80 good, while 5 already counts as none.
    if (strength > 80) return "network-wireless-signal-excellent-symbolic";
    if (strength > 55) return "network-wireless-signal-good-symbolic";
    if (strength > 30) return "network-wireless-signal-ok-symbolic";
    if (strength > 5) return "network-wireless-signal-weak-symbolic";
    return "network-wireless-signal-none-symbolic";
}

// The NetworkManager link against python3-dbusmock's NetworkManager template
// on a private system bus, and the connectivity probes inside a private
// network namespace (nothing leaves the machine).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <giomm/init.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/process.hpp"
#include "harness/dbus_mock.hpp"
#include "network/nm_mock.hpp"
#include "harness/harness.hpp"
#include "pages/network/network_manager_link.hpp"

using nmtest::kApIface;
using nmtest::kWirelessIface;
using nmtest::NetworkManagerMock;
using nmtest::byte_array;

namespace {

// A link together with what it printed while being set up, so a test can check the messages and
// then go on using the same link.
struct LinkRun {
    NetworkManagerLink link;
    std::string log;
};

// Capturing covers the set-up alone; what the link prints later is not in the log. Googletest
// allows one stdout capture at a time, so this one is ended before returning and tests can start
// their own. The mock and the environment must be ready before the call.
LinkRun init_link() {
    LinkRun r;
    testing::internal::CaptureStdout();
    r.link.init_network_manager();
    r.log = testing::internal::GetCapturedStdout();
    return r;
}

class Link : public testing::Test {
protected:
    // Giomm must be initialised before its D-Bus classes are used; once for the whole suite is
    // enough.
    static void SetUpTestSuite() { Gio::init(); }
    // The environment belongs to the whole process, so a value inherited from the shell or left by
    // an earlier test would otherwise decide whether Wi-Fi is looked for.
    void SetUp() override { ::unsetenv("_OOBE_TESTING_WIRED"); }
};

using nmtest::Listener;
using nmtest::make_dropped;
using nmtest::make_local;

}  // namespace

TEST_F(Link, FindsTheFirstWifiDeviceAfterWiredOnes) {
    NetworkManagerMock nm;
    nm.add_ethernet("eth0");
    std::string first = nm.add_wifi("wlan0");
    nm.add_wifi("wlan1");
    LinkRun r = init_link();
    // The whole log is compared, so the search must stop at wlan0: a message for wlan1 would fail
    // here.
    EXPECT_EQ(r.log, "Wireless device found\nNetworkManager initialized successfully\n");
    EXPECT_TRUE(r.link.nm_available);
    ASSERT_TRUE(r.link.wireless_available);
    EXPECT_EQ(r.link.wireless->get_object_path(), first);
    EXPECT_EQ(r.link.wireless->get_interface_name(), kWirelessIface);
}

TEST_F(Link, WiredOnlyAndNoDevice) {
    // Only the exact value "1" turns the search for Wi-Fi off, and then the log has neither a
    // found nor a not-found line. "0", "true" and the empty string leave it on.
    struct Case {
        const char* wired_env;  // nullptr: unset
        bool with_wifi;
        const char* log;
        bool wireless;
    } cases[] = {
        {"1", true, "NetworkManager initialized successfully\n", false},
        {"0", true, "Wireless device found\nNetworkManager initialized successfully\n", true},
        {"true", true, "Wireless device found\nNetworkManager initialized successfully\n", true},
        {"", true, "Wireless device found\nNetworkManager initialized successfully\n", true},
        {nullptr, false, "No wireless device found\nNetworkManager initialized successfully\n", false},
    };
    for (const auto& c : cases) {
        // A null pointer cannot be used as the trace text, so the unset case gets a label.
        SCOPED_TRACE(c.wired_env ? c.wired_env : "(unset)");
        // Each case gets its own mock, gone at the end of the pass, so devices of one case do not
        // show up in the next.
        NetworkManagerMock nm;
        nm.add_ethernet("eth0");
        if (c.with_wifi) nm.add_wifi("wlan0");
        if (c.wired_env)
            ::setenv("_OOBE_TESTING_WIRED", c.wired_env, 1);
        else
            ::unsetenv("_OOBE_TESTING_WIRED");
        LinkRun r = init_link();
        EXPECT_EQ(r.log, c.log);
        EXPECT_TRUE(r.link.nm_available);
        EXPECT_EQ(r.link.wireless_available, c.wireless);
    }
}

// A device that vanished between the list and its type read is skipped; the
// Wi-Fi device after it is still found.
TEST_F(Link, VanishedDeviceIsLoggedAndSkipped) {
    NetworkManagerMock nm;
    std::string wifi = nm.add_wifi("wlan0");
    // The path with no object behind it comes first, so the search must get past its error to
    // reach the real device.
    nm.devices_method("ret = ['/org/freedesktop/NetworkManager/Devices/gone', '" + wifi + "']");
    LinkRun r = init_link();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // without fixing the error text that follows.
    EXPECT_EQ(r.log.rfind("Error finding wireless device: ", 0), 0u) << r.log;
    EXPECT_NE(r.log.find("\nWireless device found\nNetworkManager initialized successfully\n"), std::string::npos)
        << r.log;
    EXPECT_TRUE(r.link.wireless_available);
}

TEST_F(Link, FailingDeviceListKeepsTheLink) {
    NetworkManagerMock nm;
    nm.add_wifi("wlan0");
    nm.devices_method("raise dbus.exceptions.DBusException('no list', name='org.freedesktop.NetworkManager.Failed')");
    LinkRun r = init_link();
    EXPECT_EQ(r.log.rfind("Error finding wireless device: ", 0), 0u) << r.log;
    EXPECT_NE(r.log.find("no list"), std::string::npos) << r.log;
    // Everything after the first line must be the success message alone: a failed list is not
    // reported as "No wireless device found".
    EXPECT_EQ(r.log.substr(r.log.find('\n') + 1), "NetworkManager initialized successfully\n");
    EXPECT_TRUE(r.link.nm_available);
    EXPECT_FALSE(r.link.wireless_available);
}

// Nobody owns NetworkManager's name: the link fails or ends wired, never
// with a Wi-Fi device, and the check rests on the probes.
TEST_F(Link, WithoutNetworkManager) {
    LinkRun r = init_link();
    EXPECT_FALSE(r.link.wireless_available);
    // Either outcome is accepted, but the message and the flag must agree: a failed set-up leaves
    // nm_available false, while a failed device search leaves it true.
    bool failed = r.log.rfind("NetworkManager initialization failed: ", 0) == 0 && !r.link.nm_available;
    bool wired = r.log.rfind("Error finding wireless device: ", 0) == 0 && r.link.nm_available;
    EXPECT_TRUE(failed || wired) << r.log;
    EXPECT_FALSE(r.link.check_internet_connection());
}

TEST_F(Link, ConnectivityFromNetworkManagerFirst) {
    NetworkManagerMock nm;
    LinkRun r = init_link();
    nm.connectivity(4);
    EXPECT_TRUE(r.link.check_internet_connection());  // no probe can connect here
    // Only 4 is enough by itself. The lower states fall through to the probes, which fail here, so
    // the answer is false.
    for (unsigned state : {0u, 1u, 2u, 3u}) {
        nm.connectivity(state);
        EXPECT_FALSE(r.link.check_internet_connection()) << state;
    }
    // Each check asks afresh.
    nm.connectivity(4);
    EXPECT_TRUE(r.link.check_internet_connection());
}

TEST_F(Link, LimitedConnectivityWithAReachableProbe) {
    NetworkManagerMock nm;
    LinkRun r = init_link();
    nm.connectivity(3);
    // The state alone would give false, so a true answer can come only from the probe. The
    // addresses are taken from the link's own table, and the listener must stay in scope until the
    // check returns.
    make_local(CONNECTIVITY_PROBES[0].address);
    Listener l(CONNECTIVITY_PROBES[0].address);
    EXPECT_TRUE(r.link.check_internet_connection());
}

TEST_F(Link, ProbesInOrder) {
    NetworkManagerLink offline;  // no link: the probes alone decide
    make_local(CONNECTIVITY_PROBES[0].address);  // refused at once
    make_local(CONNECTIVITY_PROBES[1].address);
    EXPECT_FALSE(offline.check_internet_connection());
    {
        // The inner scope closes this listener before the first address gets one. The three checks
        // thus see no listener, only the second and only the first: false, true, true.
        Listener second(CONNECTIVITY_PROBES[1].address);
        EXPECT_TRUE(offline.check_internet_connection());
    }
    Listener first(CONNECTIVITY_PROBES[0].address);
    EXPECT_TRUE(offline.check_internet_connection());
}

TEST_F(Link, SilentlyDroppedProbesTimeOut) {
    make_dropped(CONNECTIVITY_PROBES[0].address);
    // Nothing answers or refuses here, so only the time limit passed in can end the attempt.
    EXPECT_FALSE(probe_tcp(CONNECTIVITY_PROBES[0].address, 53, std::chrono::milliseconds(200)));
    make_local(CONNECTIVITY_PROBES[1].address);
    Listener second(CONNECTIVITY_PROBES[1].address);
    // The dropped first probe gives up after its second; the second answers.
    NetworkManagerLink offline;
    EXPECT_TRUE(offline.check_internet_connection());
}

TEST_F(Link, WifiListStrongestPerNameStrongestFirst) {
    NetworkManagerMock nm;
    std::string dev = nm.add_wifi("wlan0");
    // Home is offered at 30 and 90 and keeps 90; Cafe at 40, 70 and 70 keeps the first 70, which
    // has no security. Cafe and Library tie at 70, and Cafe comes first because its name was met
    // first.
    nm.add_ap(dev, "a1", "Cafe", 40);
    std::string weak_home = nm.add_ap(dev, "h1", "Home", 30, 0x188);
    nm.add_ap(dev, "a2", "Cafe", 70, 0);
    nm.add_ap(dev, "a3", "Cafe", 70, 0x188);  // as strong: the first stays
    nm.add_ap(dev, "h2", "Home", 90, 0x188);
    nm.add_ap(dev, "l1", "Library", 70);
    nm.add_ap(dev, "e1", "", 99);  // no name: not listed
    // The active access point is the weaker Home, which loses its place to the stronger one. The
    // flag goes with the access point and not with the name, so the listed Home is not active.
    nm.set(dev, kWirelessIface, "ActiveAccessPoint", "<objectpath '" + weak_home + "'>");
    LinkRun r = init_link();
    ASSERT_TRUE(r.link.wireless_available);
    r.link.request_scan();
    testing::internal::CaptureStdout();
    std::vector<ApInfo> list = r.link.collect_networks();
    // Reading the list must print nothing; an error about any access point would show up here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].ssid, "Home");
    EXPECT_EQ(list[0].strength, 90);
    EXPECT_FALSE(list[0].active);  // associated with the weaker one
    EXPECT_EQ(list[0].security, "WPA2");
    EXPECT_EQ(list[1].ssid, "Cafe");
    EXPECT_EQ(list[1].security, std::nullopt);
    EXPECT_EQ(list[2].ssid, "Library");
}

// A NetworkManager that stops answering: each read fails after the link's
// short time-out, not the bus's default 25 s, so the window is held briefly.
TEST_F(Link, ANetworkManagerThatNeverAnswersFailsTheReadSoon) {
    NetworkManagerMock nm;
    std::string dev = nm.add_wifi("wlan0");
    LinkRun r = init_link();
    ASSERT_TRUE(r.link.wireless_available);
    // The method is replaced only after set-up, which needs a mock that answers. Without the
    // link's own time limit the call would return an empty list after 8 seconds instead of
    // throwing, so both checks below would fail.
    nm.method(dev, kWirelessIface, "GetAccessPoints", "", "ao", "__import__('time').sleep(8); ret = []");
    const auto start = std::chrono::steady_clock::now();
    // A failed read reaches the caller as an exception and not as an empty list, which would look
    // like no networks in range.
    EXPECT_ANY_THROW(r.link.get_access_points());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(Link, AccessPointRecords) {
    NetworkManagerMock nm;
    std::string dev = nm.add_wifi("wlan0");
    std::string ap = nm.add_ap(dev, "x", "placeholder", 50);
    LinkRun r = init_link();
    // One access point is given new properties for each case. With flags 1 alone the result is
    // "WEP", a WPA value turns it into "WPA", and an RSN value beside both wins with "WPA2".
    struct Case {
        std::string ssid;  // the raw bytes
        unsigned flags, wpa, rsn;
        std::optional<std::string> shown;  // the readable name; none: no record
        std::optional<std::string> security;
    } cases[] = {
        {"Caf\xc3\xa9 <&>", 0, 0, 0, "Café <&>", std::nullopt},
        {"A\xff" "B\xe2\x82", 1, 0, 0, "A\xEF\xBF\xBD" "B\xEF\xBF\xBD", "WEP"},
        {"net", 1, 4, 0, "net", "WPA"},
        {"net", 1, 4, 8, "net", "WPA2"},
        {"", 0, 0, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ssid);
        nm.set(ap, kApIface, "Ssid", "<" + byte_array(c.ssid) + ">");
        nm.set(ap, kApIface, "Flags", "<uint32 " + std::to_string(c.flags) + ">");
        nm.set(ap, kApIface, "WpaFlags", "<uint32 " + std::to_string(c.wpa) + ">");
        nm.set(ap, kApIface, "RsnFlags", "<uint32 " + std::to_string(c.rsn) + ">");
        testing::internal::CaptureStdout();
        auto info = r.link.get_ap_info_oobe(ap);
        // Even the nameless access point must leave stdout empty: having no record for it is a
        // normal result, not an error.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_EQ(info.has_value(), c.shown.has_value());
        // The assertion above has made both sides agree on whether there is a record, so past this
        // line c.shown can be dereferenced.
        if (!info) continue;
        EXPECT_EQ(info->ssid, c.ssid);  // the bytes, as given
        EXPECT_EQ(info->display_name, *c.shown);
        EXPECT_EQ(info->strength, 50);
        EXPECT_EQ(info->security, c.security);
    }
    testing::internal::CaptureStdout();
    // A path with no object gives no record and a message; the error does not escape as an
    // exception.
    EXPECT_FALSE(r.link.get_ap_info_oobe("/org/freedesktop/NetworkManager/AccessPoint/gone"));
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Error getting AP info: ", 0), 0u);
}

TEST(WifiList, SsidDecoding) {
    // Each replacement character is the three bytes EF BF BD, so the expected text also fixes how
    // many are made: the surrogate's three bytes become three characters, nine bytes in all.
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"plain", "plain"},
        {"\xff", "\xEF\xBF\xBD"},
        {"\xe2\x82", "\xEF\xBF\xBD"},              // truncated sequence: one replacement
        {"\xe0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong start: each byte
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_ssid(c.bytes), c.text) << c.bytes;
}

TEST(WifiList, TiesKeepTheOrderNamesWereFirstMet) {
    auto rec = [](const char* ssid, int strength) {
        ApInfo a;
        a.ssid = ssid;
        a.strength = strength;
        return a;
    };
    // The record at "/4" replaces the weaker b from "/1", giving b, a and d at 60 and c at 50.
    // Equal strengths must keep their order, so the sort has to be stable.
    auto list = strongest_per_name({{"/1", rec("b", 50)}, {"/2", rec("a", 60)}, {"/3", rec("c", 50)},
                                    {"/4", rec("b", 60)}, {"/5", rec("d", 60)}},
                                   "/4");
    std::vector<std::string> names;
    for (const auto& a : list) names.push_back(a.ssid);
    // b was first met before a; replacing b keeps its place.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "d", "c"}));
    // The kept b is the record from "/4", the active path passed in, so replacing a record must
    // bring its path along.
    EXPECT_TRUE(list[0].active);

    // Names that read alike but differ in bytes that are not UTF-8 are two networks.
    list = strongest_per_name({{"/1", rec("x\xff", 50)}, {"/2", rec("x\xfe", 40)}, {"/3", rec("x\xff", 60)}}, "");
    // Both names would decode to "x" and a replacement character, so grouping by the readable name
    // would merge them. By bytes, "/3" replaces "/1" and "/2" stays on its own.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ssid, "x\xff");
    EXPECT_EQ(list[0].strength, 60);
    EXPECT_EQ(list[1].ssid, "x\xfe");
}

TEST(WifiList, SignalIconBounds) {
    // The values sit on both sides of each limit: above 80 is excellent, above 55 good, above 30
    // ok, above 5 weak, and the rest none. A limit moved by one changes the icon of one of them.
    struct Case {
        int strength;
        const char* icon;
    } cases[] = {{100, "excellent"}, {81, "excellent"}, {80, "good"}, {56, "good"}, {55, "ok"},
                 {31, "ok"},         {30, "weak"},      {6, "weak"},  {5, "none"},  {0, "none"}};
    for (const auto& c : cases)
        EXPECT_EQ(wifi_signal_icon(c.strength),
                  std::string("network-wireless-signal-") + c.icon + "-symbolic")
            << c.strength;
}

// The network step as a user meets it: the network page with its Wi-Fi list
// (python3-dbusmock's NetworkManager on a private system bus), its routing,
// and the language-pack page running stand-in pkexec in the embedded
// terminal. Everything runs inside a private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <gtkmm/image.h>
#include <gtkmm/listbox.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "harness/harness.hpp"
#include "language/lang_env.hpp"
#include "network/nm_mock.hpp"
#include "pages/closing/closing_step.hpp"
#include "pages/network/network_step.hpp"
#include "pages/shared_choices.hpp"
#include "shell/embedded_terminal.hpp"
#include "shell/gtk_util.hpp"
#include "shell/labels.hpp"

using langtest::find_button;
using langtest::LangEnv;
using langtest::page_box;
using langtest::texts_under;
using nmtest::byte_array;
using nmtest::Listener;
using nmtest::make_dropped;
using nmtest::make_local;
using nmtest::kApIface;
using nmtest::kWirelessIface;
using nmtest::NetworkManagerMock;
using pellum::test::iterate_for;
using pellum::test::iterate_until;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Stands in for the wizard's closing step and counts how often the privacy page is built. The base
// build still runs after the count, so the page exists and routing to it works as usual.
class RecordingClosing : public ClosingStep {
public:
    RecordingClosing(PageHost& host, int& builds) : ClosingStep(host), builds_(builds) {}
    void build_privacy_page() override {
        ++builds_;
        ClosingStep::build_privacy_page();
    }

private:
    // Refers to a counter owned by the test's World, which declares it ahead of the pages so that
    // it outlives this step.
    int& builds_;
};

// One test's wizard: NetworkManager (mocked) is on the bus before the pages
// are made, so the container's link finds what the test put there.
struct World {
    // Members are made in this order and destroyed in reverse, so the mocked service and this
    // environment are still there while the pages go.
    LangEnv env;
    std::unique_ptr<NetworkManagerMock> nm = std::make_unique<NetworkManagerMock>();
    int privacy_builds = 0;
    std::unique_ptr<OOBEPages> pages;
    std::unique_ptr<Gtk::Window> window;
    std::string log;

    World() {
        env.use_staged_english();
        env.stubs.add("nmcli");
        env.stubs.add("pkexec");
    }
    // Call once, after the mock is filled. Output is captured only around the making of the pages,
    // so `log` holds what construction printed. GoogleTest allows one stdout capture at a time, so
    // a test may start its own only after this returns.
    void make() {
        PageSteps steps;
        // The factory binds the counter by reference through `this`, so the World has to stay
        // where it is while the pages live.
        steps.closing = [this](PageHost& host) { return std::make_unique<RecordingClosing>(host, privacy_builds); };
        CaptureStdout();
        pages = env.make_pages(std::move(steps));
        log = GetCapturedStdout();
        window = std::make_unique<Gtk::Window>();
        langtest::show_in_window(*window, *pages, 1024, 768);
        // Forgets builds made while the wizard was being put together; tests then count only those
        // their own actions cause.
        privacy_builds = 0;
    }
    // Takes the content out of the window before the pages that own it are destroyed; the window
    // itself goes afterwards, as a member. Without make() there is no window, hence the check.
    ~World() {
        if (window) window->remove();
        pages.reset();
    }
    // The cast to a reference throws std::bad_cast if the pages hold another kind of network step,
    // so a wrong set-up fails at once.
    NetworkStep& net() { return dynamic_cast<NetworkStep&>(pages->network()); }
    std::string shown() { return pages->stack.get_visible_child_name(); }
    // In NetworkManager's numbering 4 is full connectivity and 1 is none.
    void online(bool yes) { nm->connectivity(yes ? 4 : 1); }
};

// GTK returns null for an index past the last row, which ends the loop. The pointers are borrowed:
// after update_wifi_list() they are stale and the rows must be fetched again.
std::vector<Gtk::ListBoxRow*> rows_of(Gtk::ListBox* list) {
    std::vector<Gtk::ListBoxRow*> out;
    for (int i = 0; Gtk::ListBoxRow* r = list->get_row_at_index(i); ++i) out.push_back(r);
    return out;
}

// Walks the widget tree depth first. An image without an icon name adds an empty string, so each
// image yields exactly one entry.
void collect_icons(GtkWidget* w, std::vector<std::string>& out) {
    if (GTK_IS_IMAGE(w)) {
        const char* name = nullptr;
        gtk_image_get_icon_name(GTK_IMAGE(w), &name, nullptr);
        out.push_back(name ? name : "");
    }
    if (GTK_IS_CONTAINER(w)) {
        // GTK hands over the list cells but not the widgets in them, so only the list is freed.
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* k = kids; k; k = k->next) collect_icons(GTK_WIDGET(k->data), out);
        g_list_free(kids);
    }
}

// What a row shows, in packing order: icon names and texts.
std::vector<std::string> row_parts(Gtk::ListBoxRow* row) {
    // Looks at the direct children of the row's box; widgets that are neither image, button nor
    // label are left out. The prefixes keep a button apart from a plain text with the same words,
    // as \"Connected\" and \"button:Connect\" must be.
    std::vector<std::string> out;
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(row->gobj()));
    GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* k = kids; k; k = k->next) {
        GtkWidget* w = GTK_WIDGET(k->data);
        if (GTK_IS_IMAGE(w)) {
            std::vector<std::string> icons;
            collect_icons(w, icons);
            // The widget is an image, for which collect_icons() adds one entry even when it has no
            // name, so at(0) finds one.
            out.push_back("icon:" + icons.at(0));
        } else if (GTK_IS_BUTTON(w)) {
            out.push_back(std::string("button:") + gtk_button_get_label(GTK_BUTTON(w)));
        } else if (GTK_IS_LABEL(w)) {
            out.push_back(gtk_label_get_text(GTK_LABEL(w)));
        }
    }
    g_list_free(kids);
    return out;
}

// The longest the main loop stayed away from its poll while this object
// lived, less the time its thread waited for a processor: what a user feels
// as a frozen window, not what a loaded machine adds.
class LoopBlocks {
public:
    // A null context means GLib's default one, which GTK's main loop runs on. The instance is set
    // before the function is installed, because poll() dereferences it on its first call. There is
    // one static slot, so only one of these may live at a time.
    LoopBlocks() : previous_(g_main_context_get_poll_func(nullptr)) {
        instance_ = this;
        g_main_context_set_poll_func(nullptr, &LoopBlocks::poll);
    }
    // Puts the old function back before clearing the instance, so poll() can't run with a null
    // pointer.
    ~LoopBlocks() {
        g_main_context_set_poll_func(nullptr, previous_);
        instance_ = nullptr;
    }
    std::chrono::nanoseconds longest() const { return longest_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Sample {
        Clock::time_point at;
        std::chrono::nanoseconds waited;  // on the run queue, so far
    };
    // The second number in the kernel's schedstat is the time, in nanoseconds, this thread has
    // spent ready but waiting for a processor. If the file can't be read it stays zero, and with
    // both samples at zero the whole gap counts as blocking.
    static Sample sample() {
        Sample s{Clock::now(), {}};
        if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
            unsigned long long ran = 0, waited = 0;
            if (std::fscanf(f, "%llu %llu", &ran, &waited) == 2) s.waited = std::chrono::nanoseconds(waited);
            std::fclose(f);
        }
        return s;
    }
    // Measures from the end of one poll to the start of the next, which is when the loop runs
    // callbacks. If poll returned at 100 ms with 5 ms waited so far, and is entered again at 130
    // ms with 12 ms waited, the block is 30 - 7 = 23 ms.
    static gint poll(GPollFD* fds, guint n, gint timeout) {
        LoopBlocks& self = *instance_;
        const Sample now = sample();
        if (self.last_)
            self.longest_ = std::max(self.longest_, (now.at - self.last_->at) - (now.waited - self.last_->waited));
        // Time spent in here is the loop idling; taking the next sample after it returns keeps
        // that out of the measure.
        const gint r = self.previous_(fds, n, timeout);
        self.last_ = sample();
        return r;
    }
    // GLib's poll function takes no user data, so the static callback finds its object here.
    static inline LoopBlocks* instance_ = nullptr;
    GPollFunc previous_;
    // Empty until the first poll has returned, so the first call has no gap to measure.
    std::optional<Sample> last_;
    std::chrono::nanoseconds longest_{0};
};

// The list pointer can be null, as on a machine without Wi-Fi, so it is checked before the rows
// are counted. More than `n` rows also satisfy this; a test that needs an exact number checks it
// afterwards.
bool wait_rows(World& w, size_t n) {
    return iterate_until([&] { return w.net().wifi_network_list && rows_of(w.net().wifi_network_list).size() >= n; },
                         std::chrono::seconds(8));
}

}  // namespace

TEST(NetworkPage, WifiListStrongestFirstWithMarksAndJoining) {
    World w;
    // The strengths 90, 60, 40, 35 and 3 cover four signal icons: excellent, good, ok for both 40
    // and 35, and none. Only \"Home\" has non-zero security, so only its row should carry the
    // secure mark.
    std::string dev = w.nm->add_wifi("wlan0");
    std::string home = w.nm->add_ap(dev, "home", "Home", 90, 0x188);
    w.nm->add_ap(dev, "cafe", "Cafe <&>", 60, 0);
    std::string odd = w.nm->add_ap(dev, "odd", "placeholder", 40, 0);
    // The byte 0xff is not valid UTF-8 and D-Bus strings must be, so the access point is added
    // under a placeholder and its name then set as bytes: \"<[byte 0x41, 0x62, 0xff]>\".
    w.nm->set(odd, kApIface, "Ssid", "<" + byte_array("Ab\xff") + ">");
    // Reads like the one above, but is another network.
    std::string other = w.nm->add_ap(dev, "other", "placeholder", 35, 0);
    w.nm->set(other, kApIface, "Ssid", "<" + byte_array("Ab\xfe") + ">");
    w.nm->add_ap(dev, "weak", "Weak", 3, 0);
    w.nm->set(dev, kWirelessIface, "ActiveAccessPoint", "<objectpath '" + home + "'>");
    w.make();
    // The link's lines come first; the closing pages log their own after them.
    EXPECT_EQ(w.log.rfind("Wireless device found\nNetworkManager initialized successfully\n", 0), 0u) << w.log;
    // Offline, so that nothing leads away from the page while its list is examined.
    w.online(false);
    w.net().build_internet_connect_page("privacy");
    w.pages->stack.set_visible_child("internet_connect");
    ASSERT_TRUE(wait_rows(w, 5));
    auto rows = rows_of(w.net().wifi_network_list);
    ASSERT_EQ(rows.size(), 5u);
    using V = std::vector<std::string>;
    // The joined network has the text \"Connected\" where the others have a button.
    EXPECT_EQ(row_parts(rows[0]), (V{"icon:network-wireless-signal-excellent-symbolic", "Home", "Connected",
                                     "icon:channel-secure-symbolic"}));
    EXPECT_EQ(row_parts(rows[1]), (V{"icon:network-wireless-signal-good-symbolic", "Cafe <&>", "button:Connect"}));
    // 0xff and 0xfe are both shown as U+FFFD, the bytes EF BF BD, so this row and the next read
    // the same. Their order follows from the strengths 40 and 35, and the nmcli calls below tell
    // them apart.
    EXPECT_EQ(row_parts(rows[2]), (V{"icon:network-wireless-signal-ok-symbolic", "Ab\xEF\xBF\xBD", "button:Connect"}));
    EXPECT_EQ(row_parts(rows[3]), (V{"icon:network-wireless-signal-ok-symbolic", "Ab\xEF\xBF\xBD", "button:Connect"}));
    EXPECT_EQ(row_parts(rows[4]), (V{"icon:network-wireless-signal-none-symbolic", "Weak", "button:Connect"}));

    // A one-pixel divider above every row but the first, made once.
    EXPECT_EQ(rows[0]->get_header(), nullptr);
    for (size_t i = 1; i < rows.size(); ++i) {
        Gtk::Widget* h = rows[i]->get_header();
        ASSERT_NE(h, nullptr) << i;
        EXPECT_TRUE(h->get_style_context()->has_class("lang-divider"));
        // Reads the size asked for, not the one allocated, so the check doesn't depend on layout.
        int hw = 0, hh = 0;
        h->get_size_request(hw, hh);
        EXPECT_EQ(hh, 1);
    }
    // Invalidating makes GTK run the header function again for the rows; the same pointer
    // afterwards shows that a divider already in place is kept.
    Gtk::Widget* first_header = rows[1]->get_header();
    w.net().wifi_network_list->invalidate_headers();
    langtest::settle();
    EXPECT_EQ(rows[1]->get_header(), first_header);

    // A refresh destroys the rows it replaces.
    auto destroyed = std::make_shared<int>(0);
    // The counter is shared with the handlers, so each can still write to it whenever its row is
    // destroyed.
    for (auto* row : rows) shell::connect_destroy(*row, [destroyed] { ++*destroyed; });
    w.net().update_wifi_list();
    // No main loop runs between the call and this check, so the rows have to be destroyed within
    // update_wifi_list() itself.
    EXPECT_EQ(*destroyed, 5);
    rows = rows_of(w.net().wifi_network_list);
    ASSERT_EQ(rows.size(), 5u);

    // Connect hands the name to nmcli as one argument, every click, in the
    // access point's own bytes.
    // Each join runs on its own worker, so the clicks wait their turn to keep
    // the calls in order.
    size_t clicks = 0;
    // Row 2 is clicked twice to show that a repeated click starts another join. Row 0 is the
    // connected one and has no button.
    for (int i : {1, 2, 2, 3}) {
        auto* btn = static_cast<GtkWidget*>(find_button(rows[i]->gobj(), "Connect"));
        ASSERT_NE(btn, nullptr);
        gtk_button_clicked(GTK_BUTTON(btn));
        ++clicks;
        ASSERT_TRUE(iterate_until([&] { return w.env.stubs.calls_of("nmcli").size() == clicks; }));
    }
    using Calls = std::vector<std::vector<std::string>>;
    // The markup characters arrive unescaped, and the two names that look alike on screen differ
    // in their last byte.
    EXPECT_EQ(w.env.stubs.calls_of("nmcli"), (Calls{{"nmcli", "device", "wifi", "connect", "Cafe <&>"},
                                                   {"nmcli", "device", "wifi", "connect", "Ab\xff"},
                                                   {"nmcli", "device", "wifi", "connect", "Ab\xff"},
                                                   {"nmcli", "device", "wifi", "connect", "Ab\xfe"}}));
    EXPECT_EQ(rows_of(w.net().wifi_network_list).size(), 5u);
}

// NetworkManager refuses scans it deems too frequent; the list still shows
// what it already knows.
TEST(NetworkPage, ARefusedScanStillListsTheKnownNetworks) {
    World w;
    std::string dev = w.nm->add_wifi("wlan0");
    w.nm->add_ap(dev, "a", "Known", 50, 0);
    // Replaces the template's scan method on this device with one that raises, as a throttled scan
    // would.
    w.nm->method(dev, kWirelessIface, "RequestScan", "a{sv}", "",
                 "raise dbus.exceptions.DBusException('Scanning not allowed', "
                 "name='org.freedesktop.NetworkManager.Device.NotAllowed')");
    w.make();
    w.online(false);
    // The capture starts only after make() has ended its own, and before the build that asks for
    // the scan.
    CaptureStdout();
    w.net().build_internet_connect_page("privacy");
    ASSERT_TRUE(wait_rows(w, 1));
    std::string log = GetCapturedStdout();
    // Searching backwards from position 0 can match only there, so this tests for a prefix.
    EXPECT_EQ(log.rfind("Error scanning WiFi: ", 0), 0u) << log;
    EXPECT_NE(log.find("Scanning not allowed"), std::string::npos) << log;
    EXPECT_EQ(row_parts(rows_of(w.net().wifi_network_list)[0])[1], "Known");
}

TEST(NetworkPage, WithoutWifiTheNoteStandsWhereTheListWouldBe) {
    World w;
    // A wired device alone: the service is up and initialises, but there is no wireless device to
    // list.
    w.nm->add_ethernet("eth0");
    w.make();
    EXPECT_EQ(w.log.rfind("No wireless device found\nNetworkManager initialized successfully\n", 0), 0u) << w.log;
    w.online(false);
    w.net().build_internet_connect_page("kbd");
    w.net().build_internet_connect_page("kbd");  // one content box after two builds
    Gtk::Box& page = page_box(*w.pages, "internet_connect");
    EXPECT_EQ(page.get_children().size(), 1u);
    // A null list is how the page says there are no rows to refresh, and wait_rows() relies on
    // that.
    EXPECT_EQ(w.net().wifi_network_list, nullptr);
    auto texts = texts_under(page.gobj());
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "No Wi-Fi adapter was found. Plug in a network cable, or skip this step."),
              texts.end());
    EXPECT_EQ(texts.front(), "Connect to the Internet");
}

TEST(NetworkPage, BackLeadsWhereTheBuildSaid) {
    struct Case {
        const char* next_page;
        const char* back;
    } cases[] = {{"lang_install", "lang"}, {"kbd", "kbd"}, {"privacy", "kbd"}};
    World w;
    w.make();
    w.online(false);
    for (const auto& c : cases) {
        // Back is settled by this argument: an installation ahead leads to the language page, the
        // other two to the keyboard page. Were the stored value read at the click instead, all
        // three cases would end on \"lang\".
        w.net().build_internet_connect_page(c.next_page);
        // As the keyboard page does: the stored next page changes after the build.
        w.pages->shared.internet_next_page = "lang_install";
        w.pages->stack.set_visible_child("internet_connect");
        gtk_button_clicked(GTK_BUTTON(find_button(page_box(*w.pages, "internet_connect").gobj(), "Back")));
        EXPECT_EQ(w.shown(), c.back) << c.next_page;
    }
}

// Where the page leads when the machine comes online or the user skips.
TEST(NetworkPage, RoutingWhenOnlineAndOnSkip) {
    struct Case {
        const char* name;
        bool skip;
        std::optional<std::string> next;  // internet_next_page; none: unset
        const char* shown;
        int privacy_builds;
        bool installs;
    } cases[] = {
        {"online to an installation", false, "lang_install", "lang_install", 0, true},
        {"online to privacy", false, "privacy", "privacy", 0, false},
        {"online with nothing stored", false, std::nullopt, "privacy", 0, false},
        {"skip past an installation", true, "lang_install", "privacy", 1, false},
        {"skip to privacy", true, "privacy", "privacy", 0, false},
        {"skip with nothing stored", true, std::nullopt, "privacy", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.env.stubs.answer("pkexec", "", 1);
        w.make();
        w.online(false);
        w.net().build_internet_connect_page("kbd");
        w.pages->stack.set_visible_child("internet_connect");
        // Set after the build, so the case's own value is the one in force when the page moves on.
        w.pages->shared.internet_next_page = c.next;
        w.pages->shared.selected_lang_installed = false;
        w.pages->shared.selected_lang_apt_code = "de";
        w.pages->shared.selected_lang_code = "de_DE";
        // Starts as \"kbd\" so that a change is visible: only going online towards an installation
        // should turn it into \"privacy\".
        w.pages->shared.after_lang_install_target = "kbd";
        if (c.skip) {
            gtk_button_clicked(GTK_BUTTON(find_button(page_box(*w.pages, "internet_connect").gobj(), "Skip")));
        } else {
            EXPECT_FALSE(w.net().check_and_proceed_if_connected());  // offline: nothing moves
            EXPECT_EQ(w.shown(), "internet_connect");
            w.online(true);
            // The result is false here as it was offline, although the page has moved, so the
            // shown page is what tells the two apart.
            EXPECT_FALSE(w.net().check_and_proceed_if_connected());
        }
        EXPECT_EQ(w.shown(), c.shown);
        EXPECT_EQ(w.privacy_builds, c.privacy_builds);
        EXPECT_EQ(w.pages->shared.after_lang_install_target, c.installs ? "privacy" : "kbd");
        if (c.installs) {
            // The terminal starts its child asynchronously, so the call is awaited. The other
            // cases let the loop run for a while instead, giving an unwanted start time to show
            // up.
            EXPECT_TRUE(iterate_until([&] { return w.env.stubs.calls_of("pkexec").size() == 1; }));
        } else {
            iterate_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(w.env.stubs.calls_of("pkexec").size(), c.installs ? 1u : 0u);
    }
}

// The once-a-second watch moves on when the machine comes online while the
// page shows, and ends once another page shows.
TEST(NetworkPage, WatchRoutesOnlyWhileThePageShows) {
    World w;
    w.make();
    w.online(false);
    w.net().build_internet_connect_page("kbd");
    w.pages->shared.internet_next_page = "privacy";
    w.pages->stack.set_visible_child("internet_connect");
    // Longer than one tick, so the watch has looked at least once while offline and stayed.
    iterate_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(w.shown(), "internet_connect");
    w.online(true);
    EXPECT_TRUE(iterate_until([&] { return w.shown() == "privacy"; }, std::chrono::seconds(4)));

    w.online(false);
    // A new build starts a new watch, but this time another page is shown before its first tick.
    w.net().build_internet_connect_page("kbd");
    w.pages->shared.internet_next_page = "privacy";
    w.pages->stack.set_visible_child("kbd");
    iterate_for(std::chrono::milliseconds(1200));  // the watch's tick finds another page: it ends
    w.online(true);
    iterate_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(w.shown(), "kbd");
}

// On a network that silently drops the probes (a captive portal, a
// firewall) the page stays responsive: the probes run off the main loop,
// and once NetworkManager reports full connectivity the page moves on.
TEST(NetworkPage, ADroppingNetworkNeverHoldsTheWindow) {
    World w;
    w.make();
    // Done before the page is built, so that no probe can go out by another way. The first call
    // also makes the veth pair; later ones only add a route.
    for (const auto& probe : CONNECTIVITY_PROBES) make_dropped(probe.address);
    w.online(false);
    w.net().build_internet_connect_page("kbd");
    w.pages->shared.internet_next_page = "privacy";
    w.pages->stack.set_visible_child("internet_connect");
    iterate_for(std::chrono::milliseconds(600));  // the page slides in
    {
        // The scope ends the measuring, and restores the poll function, before the test goes on.
        LoopBlocks blocks;
        // Long enough for about ten ticks of the watch, with probes left hanging.
        iterate_for(std::chrono::seconds(10));
        EXPECT_LT(blocks.longest(), std::chrono::milliseconds(50))
            << std::chrono::duration_cast<std::chrono::milliseconds>(blocks.longest()).count() << " ms";
    }
    EXPECT_EQ(w.shown(), "internet_connect");
    w.online(true);
    EXPECT_TRUE(iterate_until([&] { return w.shown() == "privacy"; }, std::chrono::seconds(6)));
}

// Back, then Next within the second builds the page again: one watch runs,
// and the tick that finds the machine online tests once. The target keeps
// the page shown, so a second watch would show itself.
TEST(NetworkPage, ARebuildLeavesOneWatchThatTestsOnce) {
    World w;
    w.make();
    w.online(false);
    // The address must be on the loopback device before the listener can bind to it.
    // NetworkManager still reports no connectivity, so a completed connection here is what makes
    // the machine count as online.
    make_local(CONNECTIVITY_PROBES[0].address);
    Listener probe(CONNECTIVITY_PROBES[0].address);
    for (int build = 0; build < 2; ++build) {
        w.net().build_internet_connect_page("kbd");
        w.pages->shared.internet_next_page = "internet_connect";
        w.pages->stack.set_visible_child("internet_connect");
        if (build == 0) {
            // Leaves before the first watch's tick is due, so that watch is still pending when the
            // page is built again.
            iterate_for(std::chrono::milliseconds(300));
            gtk_button_clicked(GTK_BUTTON(find_button(page_box(*w.pages, "internet_connect").gobj(), "Back")));
            EXPECT_EQ(w.shown(), "kbd");
        }
    }
    // Time for several ticks: a second watch, or one that kept going after finding the machine
    // online, would connect again and raise the count above one.
    iterate_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(probe.accepted(), 1);
    EXPECT_EQ(w.shown(), "internet_connect");
}

// A host whose stack cannot be read once `broken` is set.
class BrokenHost : public PageHost {
public:
    bool broken = false;
    Gtk::Stack stack_;
    Gtk::Box box_;
    SharedChoices shared_;
    std::map<std::string, std::string> keyboards_;

    void add_page(const std::string& name, Gtk::Box& box) override { stack_.add(box, name); }
    // Only this accessor fails. The test reaches the member `stack_` directly, so it can still set
    // the shown page.
    Gtk::Stack& stack() override {
        if (broken) throw std::runtime_error("the stack is gone");
        return stack_;
    }
    Gtk::Box& _stack_container() override { return box_; }
    Gtk::Widget& container() override { return box_; }
    SharedChoices& shared() override { return shared_; }
    Gtk::Window* main_window() override { return nullptr; }
    void on_complete() override {}
    const std::map<std::string, std::string>& LANG_TO_KEYBOARD() override { return keyboards_; }
    // The children come as a separate vector, so destroying them doesn't disturb the loop.
    void _clear(Gtk::Container& c) override {
        for (Gtk::Widget* child : c.get_children()) gtk_widget_destroy(child->gobj());
    }
    // Does nothing, so routing would leave no trace on the stack; the test counts connections to
    // the probe address instead.
    void show_page(const std::string&, const std::function<void()>&) override {}
    std::string get_current_language() const override { return "en_US"; }
    void rebuild_for_language() override {}
};

// Gives the network step the closing side it needs to be constructed, without any page behind it.
class NoClosing : public ClosingSide {
public:
    void build_privacy_page() override {}
};

// A failure while reading which page is shown ends the watch without a word.
TEST(NetworkPage, AnUnreadableStackEndsTheWatchSilently) {
    LangEnv env;
    // Must come before the host, whose members are GTK widgets. The step is declared after the
    // host and closing side it is given, and so is destroyed before them.
    langtest::init_gtkmm();
    BrokenHost host;
    NoClosing closing;
    NetworkStep step(host, closing);
    make_local(CONNECTIVITY_PROBES[0].address);
    Listener probe(CONNECTIVITY_PROBES[0].address);
    step.build_internet_connect_page("kbd");
    host.shared_.internet_next_page = "lang_install";
    host.stack_.set_visible_child("internet_connect");
    host.broken = true;
    CaptureStderr();
    iterate_for(std::chrono::milliseconds(2500));  // a second-granularity tick comes within two
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // With the stack readable again, a watch that had survived the failure would go on to test the
    // connection and reach the listener.
    host.broken = false;
    iterate_for(std::chrono::milliseconds(2500));  // no watch is left to test
    EXPECT_EQ(probe.accepted(), 0);
}

TEST(LanguagePackPage, LogsButtonShowsAndHidesTheTerminal) {
    World w;
    w.make();
    w.pages->shared.selected_lang_name = "Deutsch";
    w.net().build_language_install_page();
    // Showing the whole tree must not bring out the terminal, which stays hidden until the button
    // is clicked.
    w.pages->show_all();
    EmbeddedTerminal* term = w.net().install_terminal;
    ASSERT_NE(term, nullptr);
    EXPECT_FALSE(term->get_visible());
    EXPECT_EQ(w.net().install_title->get_text(), "Installing Deutsch…");
    int tw = 0, th = 0;
    term->get_size_request(tw, th);
    EXPECT_EQ(tw, 600);
    EXPECT_EQ(th, 300);
    // Starts from hidden, so the first click shows. The inner VTE widget has to follow its
    // wrapper, while the button's label stays the same in both states.
    for (bool want : {true, false, true}) {
        w.net().logs_btn->clicked();
        EXPECT_EQ(term->get_visible(), want);
        EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(term->vte())), want);
        EXPECT_EQ(w.net().logs_btn->get_label(), "Show Logs");
    }
    // The last click left the terminal open, so this shows that a rebuild goes back to hidden and
    // resets the flag too. The terminal is read from the step again because the rebuild replaces
    // it.
    w.net().build_language_install_page();
    w.pages->show_all();
    EXPECT_FALSE(w.net().install_terminal->get_visible());
    EXPECT_FALSE(w.net().is_showen);
}

// A page built again destroys what it held: the old terminal goes, and the
// installation running in it ends with it.
TEST(LanguagePackPage, ARebuildEndsTheOldTerminalAndItsProgram) {
    World w;
    w.env.stubs.script("pkexec", "echo $$ >\"$PELLUM_STUB_DIR/pid\"\nsleep 300\n");
    w.make();
    SharedChoices& s = w.pages->shared;
    s.selected_lang_name = "Deutsch";
    s.selected_lang_apt_code = "de";
    s.selected_lang_code = "de_DE";
    w.net().build_language_install_page();
    w.net().install_language_pack();
    const std::string pid_file = w.env.stubs.path() + "/pid";
    // The shell creates the file before writing to it, so the wait is for content and not for mere
    // existence.
    ASSERT_TRUE(iterate_until([&] { return !pellum::test::read_text(pid_file).empty(); }));
    const std::string proc = "/proc/" + std::to_string(std::stoi(pellum::test::read_text(pid_file)));
    auto destroyed = std::make_shared<int>(0);
    shell::connect_destroy(*w.net().install_terminal, [destroyed] { ++*destroyed; });
    auto running = [&] {
        // The program name in the stat line is in parentheses and may itself contain one, so the
        // state letter is found two places after the last. In \"123 (sh) S 1\" that is index 7 + 2
        // = 9, the S. Z marks a process that has ended but was not yet reaped, and counts as
        // ended.
        const std::string stat = pellum::test::read_text(proc + "/stat");
        return !stat.empty() && stat[stat.rfind(')') + 2] != 'Z';
    };
    ASSERT_TRUE(running());
    w.net().build_language_install_page();
    // The terminal is destroyed within the rebuild, while its program may take a moment to end and
    // is awaited.
    EXPECT_EQ(*destroyed, 1);
    EXPECT_TRUE(iterate_until([&] { return !running(); }));
    iterate_for(std::chrono::milliseconds(300));
    // The old installation's end is reported nowhere.
    EXPECT_EQ(w.net().install_title->get_text(), "Installing Deutsch…");
}

// A code is refused, with an empty line as the answer, and not escaped: a semicolon, quote,
// newline, capital letter or empty code gives no command. Plus, dot and hyphen pass.
TEST(LanguagePackPage, InstallationLineForThePackCode) {
    struct Case {
        std::string code;
        std::string line;  // "" refused
    } cases[] = {
        {"zh-hans", "pkexec apt-get install -y 'language-pack-zh-hans'"},
        {"tr", "pkexec apt-get install -y 'language-pack-tr'"},
        {"pt+br.x", "pkexec apt-get install -y 'language-pack-pt+br.x'"},
        {"tr; reboot", ""},
        {"tr'$(reboot)'", ""},
        {"TR", ""},
        {"", ""},
        {"a\nb", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(language_pack_command(c.code), c.line) << c.code;
}

// One installation from start to the page that follows, as the terminal's
// child ends.
TEST(LanguagePackPage, InstallationEndsOnItsTargetOrBackOnTheLanguagePage) {
    struct Case {
        const char* name;
        // Unset means the code is taken from the locale: \"ga_IE\" gives language-pack-ga.
        std::optional<std::string> apt_code;
        std::string locale;
        int rc;
        bool profile_is_a_folder;
        std::vector<std::string> pkexec;  // empty: never run
        const char* title;
        const char* end_page;
        bool profile_written;
    } cases[] = {
        {"installed", "zh-hans", "zh_CN", 0, false, {"pkexec", "apt-get", "install", "-y", "language-pack-zh-hans"},
         "中文 is installed", "privacy", true},
        {"pack code from the locale", std::nullopt, "ga_IE", 0, false,
         {"pkexec", "apt-get", "install", "-y", "language-pack-ga"}, "中文 is installed", "privacy", true},
        {"refused", "tr", "tr_TR", 126, false, {"pkexec", "apt-get", "install", "-y", "language-pack-tr"},
         "The language pack could not be installed. Returning to the language list…", "lang", false},
        {"not a package name", "tr;reboot", "tr_TR", 0, false, {},
         "The language pack could not be installed. Returning to the language list…", "lang", false},
        {"profile cannot be written", "tr", "tr_TR", 0, true, {"pkexec", "apt-get", "install", "-y", "language-pack-tr"},
         "中文 is installed", "privacy", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.env.stubs.answer("pkexec", "Setting up the pack\n", c.rc);
        // A folder under that name makes opening the file for writing fail even for root, whom
        // file permissions wouldn't stop.
        if (c.profile_is_a_folder) std::filesystem::create_directory(w.env.home / ".profile");
        w.make();
        SharedChoices& s = w.pages->shared;
        s.selected_lang_name = "中文";
        s.selected_lang_apt_code = c.apt_code;
        s.selected_lang_code = c.locale;
        s.after_lang_install_target = "privacy";
        w.net().build_language_install_page();
        w.pages->stack.set_visible_child("lang_install");
        CaptureStdout();
        w.net().install_language_pack();
        // Kept in a variable and checked after the capture is closed: a fatal assertion here would
        // leave the capture open.
        bool ended = iterate_until([&] { return w.shown() == c.end_page; }, std::chrono::seconds(8));
        std::string log = GetCapturedStdout();
        EXPECT_TRUE(ended) << log;
        EXPECT_EQ(w.net().install_title->get_text(), c.title);
        if (c.pkexec.empty()) {
            EXPECT_TRUE(w.env.stubs.calls_of("pkexec").empty());
        } else {
            // The command line has the package name in single quotes; they are gone here, as the
            // name arrives as one plain argument.
            EXPECT_EQ(w.env.stubs.calls_of("pkexec"), (std::vector<std::vector<std::string>>{c.pkexec}));
        }
        std::string profile = c.profile_is_a_folder ? "" : pellum::test::read_text(w.env.home / ".profile");
        if (c.profile_written) {
            EXPECT_NE(profile.find("export LANG=" + c.locale + ".UTF-8\n"), std::string::npos) << profile;
            EXPECT_NE(log.find("[OOBE] Language updated -> LANG=" + c.locale + ".UTF-8"), std::string::npos) << log;
        } else {
            EXPECT_EQ(profile, "");
        }
        // Includes the case where the profile can't be written: the pack is installed all the
        // same, so the bar is full and the wizard goes on to its target.
        if (c.rc == 0 && !c.pkexec.empty()) {
            EXPECT_DOUBLE_EQ(w.net().lang_progress->get_fraction(), 1.0);
        }
        if (c.profile_is_a_folder) {
            EXPECT_NE(log.find("[OOBE] Could not write the language to ~/.profile: "), std::string::npos) << log;
        }
        if (c.pkexec.empty()) {
            EXPECT_NE(log.find("Error installing language pack: not a package name: 'language-pack-tr;reboot'"),
                      std::string::npos)
                << log;
        }
    }
}

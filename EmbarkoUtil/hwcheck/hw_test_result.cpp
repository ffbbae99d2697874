// The result screen: the three result boxes, the details and the two
// buttons; and the live-medium test that decides the buttons.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <pwd.h>
#include <unistd.h>

#include <gtkmm/image.h>
#include <gtkmm/scrolledwindow.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "hwcheck/hw_test.hpp"
#include "hwcheck/log_values.hpp"
#include "shell/labels.hpp"

using pellum::ordered_json;
using pellum::str_tr;

namespace {

// Looks up a key without throwing: a value that is no object, or lacks the key, yields a shared
// null. Look-ups can therefore be chained without checks in between. The result is a reference
// into obj, so obj must outlive it and must not gain or lose keys while it is in use.
const ordered_json& member(const ordered_json& obj, const char* key) {
    static const ordered_json null_value;
    if (!obj.is_object()) return null_value;
    auto it = obj.find(key);
    return it == obj.end() ? null_value : *it;
}

// Takes whole numbers as they are and cuts fractions towards zero, so 1.9 becomes 1. Text,
// booleans, null and a missing key all give the fallback.
long long int_member(const ordered_json& obj, const char* key, long long fallback) {
    const ordered_json& v = member(obj, key);
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>();
    if (v.is_number_float()) return static_cast<long long>(v.get<double>());
    return fallback;
}

// What the screen shows of one value from the report: its first lines and
// characters, so that no value can push the buttons off the screen or cost
// seconds to lay out. The log keeps it whole.
constexpr std::size_t kShownChars = 120;
constexpr std::size_t kShownLines = 2;
// Disks listed in the details; the rest are counted in one line.
constexpr std::size_t kShownDisks = 100;
// The details scroll inside the page above this height.
constexpr int kDetailsHeight = 240;

// Applies the line limit first and the character limit to what is left. With "a\nb\nc" the count
// reaches 3 at the second line break, the cut falls just before it, and the result is "a\nb" plus
// an ellipsis. The ellipsis appears only when something was dropped, which the comparison of the
// sizes shows.
std::string shown(std::string_view text) {
    std::size_t end = text.size(), lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && ++lines > kShownLines) {
            end = i;
            break;
        }
    const std::string_view kept = pellum::utf8_prefix(text.substr(0, end), kShownChars);
    return kept.size() == text.size() ? std::string(text) : std::string(kept) + "\u2026";
}

// The fallback stands only for a missing key. A key that is present with null goes through
// render_value and shows as "None".
std::string text_or(const ordered_json& obj, const char* key, const std::string& fallback) {
    const ordered_json& v = member(obj, key);
    if (!obj.is_object() || !obj.contains(key)) return fallback;
    return shown(hwcheck::render_value(v));
}

std::string fill(const std::string& key, const std::map<std::string, std::string>& values) {
    return pellum::fill_placeholders(str_tr(key), values);
}

// Fixed English grade words, not translated.
std::string battery_word(long long b) {
    static const char* words[] = {"Unknown", "Excellent", "Very Good", "Good", "Average", "Poor", "Very Poor"};
    // The bounds check protects the array index. A status of 2 gives "Very Good"; anything outside
    // 0 to 6 gets the translated text for unknown instead.
    if (b >= 0 && b <= 6) return words[b];
    return str_tr("oobe.hwtest.battery_unknown");
}

// Adds a list of disks only for status 1 with a real array under "disks"; otherwise the general
// sentence stands alone.
std::string disk_text(long long s, const ordered_json& disk_report) {
    std::string text = str_tr("oobe.hwtest.disk_check_complete");
    const ordered_json& disks = member(disk_report, "disks");
    if (s != 1 || !disk_report.contains("disks") || !disks.is_array()) return text;
    text += "\n\nFound " + std::to_string(disks.size()) + " disk(s):\n";
    std::size_t listed = 0;
    for (const auto& d : disks) {
        // The counter is compared before it grows, so exactly kShownDisks rows are written before
        // the loop stops. With 103 disks, 100 are listed and the line after the loop reports 3
        // more.
        if (listed++ == kShownDisks) break;
        text += "\u2022 " + text_or(d, "name", "None") + ": " +
                shown(pellum::ascii_upper(hwcheck::member_text(d, "condition", "unknown"))) + "\n";
    }
    if (disks.size() > kShownDisks) text += "\u2026 " + std::to_string(disks.size() - kShownDisks) + " more disk(s)\n";
    return text;
}

// A capacity worth showing: a number of mAh in its range, zero excluded.
bool capacity_set(const ordered_json& details, const char* key) {
    const auto mah = hwcheck::number_in_range(member(details, key), 0.0, hwcheck::kCapacityMaxMah);
    return mah && *mah != 0;
}

// Builds the text line by line and leaves out each line whose value is missing. The health text
// arrives already formatted from MakeSection3 and is empty when the ratio is 0, so the two
// arguments must be passed as a pair.
std::string battery_text(const std::string& grade, double ratio, const std::string& health, const ordered_json& details) {
    std::string text = str_tr("oobe.hwtest.battery_eval") + ": " + shown(grade) + "\n";
    if (ratio != 0) text += str_tr("oobe.hwtest.battery_ratio") + ": " + health + "%\n";
    auto set = [&](const char* key) { return pellum::is_set(details, key); };
    if (set("vendor")) text += str_tr("oobe.hwtest.vendor") + ": " + text_or(details, "vendor", "") + "\n";
    if (set("model")) text += str_tr("oobe.hwtest.model") + ": " + text_or(details, "model", "") + "\n";
    // Both capacities must be usable, or the line is left out, since one half of the pair says
    // little. The check reads them as numbers but the text shows them as reported: 4000 stays
    // "4000" and 4000.0 stays "4000.0".
    if (capacity_set(details, "full_mah") && capacity_set(details, "design_mah"))
        text += str_tr("oobe.hwtest.capacity") + ": " + text_or(details, "full_mah", "") + " / " +
                text_or(details, "design_mah", "") + " mAh\n";
    return text;
}

// A missing driver name and a null one look the same here, both "None".
std::string driver_text(const ordered_json& rec) {
    return str_tr("oobe.hwtest.driver_current") + ": " + text_or(rec, "current_driver", "None") + "\n" +
           str_tr("oobe.hwtest.driver_recommended") + ": " + text_or(rec, "recommended_driver", "None");
}

// GTK 3 lets the keyboard focus into the content of a closed expander,
// where it cannot be seen; the content takes focus only while it shows.
void focus_only_when_open(Gtk::Expander& expander, Gtk::Widget& content) {
    // Set once for the starting state, since the signal reports only later changes. The handler
    // holds references to both widgets, so the content has to live as long as the expander; here
    // it is the expander's own child.
    content.set_sensitive(expander.get_expanded());
    expander.property_expanded().signal_changed().connect(
        [&expander, &content] { content.set_sensitive(expander.get_expanded()); });
}

}  // namespace

// Returns a managed box that has no parent yet; the caller must add it to a container, which then
// owns it.
Gtk::Box* HwTest::ReportBox(const std::string& icon_name, const std::string& title, const std::string& desc) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    box->get_style_context()->add_class("embarkotutil_hwcheck_infobox");
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(icon_name, Gtk::ICON_SIZE_DIALOG);
    icon->set_pixel_size(48);
    box->add(*icon);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    auto* title_label = Gtk::make_managed<Header2Label>(title);
    auto* desc_label = Gtk::make_managed<ParagraphLabel>(desc);
    // The casts give both labels one common type, which the braced list needs. The xalign setting
    // moves the text inside a label, and halign places the label itself in the box.
    for (Gtk::Label* l : {static_cast<Gtk::Label*>(title_label), static_cast<Gtk::Label*>(desc_label)}) {
        l->set_xalign(0);
        l->set_halign(Gtk::ALIGN_START);
        texts->add(*l);
    }
    box->add(*texts);
    return box;
}

// All three parts must match. The full name is the part of the gecos field before the first comma,
// so "A,B" gives "A"; without a comma, find returns npos and the whole field is used.
bool HwTest::is_live_identity(const std::string& login, const std::string& host, const std::string& gecos) {
    const std::string full_name = gecos.substr(0, gecos.find(','));
    return login == "corvane" && host == "corvane" && full_name == "Ghwrzlb Ypjixdw Lmon Zgrm";
}

// Decides which buttons the result screen offers. The environment variable is looked at first and
// skips all other checks, but only with the exact value "1". Any failed look-up ends in false, so
// in doubt the system is treated as an installed one.
bool HwTest::check_if_live_disk() {
    const char* forced = std::getenv("_OOBE_TESTING_LIVE");
    if (forced && std::strcmp(forced, "1") == 0) {
        pellum::log_line("_OOBE_TESTING_LIVE=1");
        return true;
    }
    // Cleared first because a null from getlogin need not come with an error number, and an old
    // one would be misleading. If it is still 0 afterwards, ENOENT is reported.
    errno = 0;
    const char* login = ::getlogin();
    if (!login) {
        const int e = errno ? errno : ENOENT;
        pellum::log_line("Error checking live disk status: [Errno " + std::to_string(e) + "] " + std::strerror(e));
        return false;
    }
    // Copied at once, because getlogin may return a static buffer that a later call overwrites.
    const std::string user = login;
    // Zero-filled, with the last byte kept out of the call, so the name is terminated even if
    // gethostname cuts it without writing an end mark.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) {
        const int e = errno;
        pellum::log_line("Error checking live disk status: [Errno " + std::to_string(e) + "] " + std::strerror(e));
        return false;
    }
    // A failed look-up only empties the full name.
    std::string gecos;
    if (const passwd* pw = ::getpwnam(user.c_str()); pw && pw->pw_gecos) gecos = pw->pw_gecos;
    if (!is_live_identity(user, host, gecos)) return false;
    pellum::log_line("Live disk detected:");
    pellum::log_line("  Username: " + user);
    pellum::log_line("  Hostname: " + std::string(host));
    pellum::log_line("  Full name: " + gecos.substr(0, gecos.find(',')));
    return true;
}

// Builds the result page from hw_check_report and also changes that report, so it must run before
// the installation reads it. The install button leads to MakeSection4 and the other button to
// FinalizeTest.
void HwTest::MakeSection3() {
    ClearBox();
    add(*Gtk::make_managed<HeaderLabel>(str_tr("oobe.hwtest.summary")));

    // Only the drivers still to install stay in the report; the
    // installation works from this same list.
    ordered_json remaining = ordered_json::array();
    const ordered_json& drivers = member(hw_check_report, "driver_report");
    // If the service gave no list, remaining stays empty and the page behaves as if there were no
    // drivers to install.
    if (drivers.is_array())
        for (const auto& rec : drivers)
            if (!pellum::is_set(rec, "is_installed")) remaining.push_back(rec);
    // This replaces the value that the reference drivers points to, so the code below works from
    // remaining only.
    hw_check_report["driver_report"] = remaining;
    const size_t driver_count = remaining.size();

    // Taken only after the assignment above: that may add a key, and ordered_json keeps its
    // members in a vector, so adding one can move the others and break references taken earlier.
    const ordered_json& disk_report = member(hw_check_report, "disk_report");
    // Status 1 is healthy and 2 means issues. A missing status becomes 400, which falls through to
    // the error text like any other number.
    const long long s = int_member(disk_report, "status", 400);
    const char* disk_key = s == 1 ? "disk_healthy" : s == 2 ? "disk_issues" : "disk_error";
    add(*ReportBox("drive-harddisk", str_tr(std::string("oobe.hwtest.") + disk_key),
                   str_tr(std::string("oobe.hwtest.") + disk_key + "_desc")));

    const ordered_json& battery_report = member(hw_check_report, "battery_report");
    // A missing status counts as 0, which selects the desktop text. Of the other values, 1 to 3
    // read as good, 4 as replace soon, and 5 or more as replace now.
    const long long b = int_member(battery_report, "status", 0);
    const ordered_json& grade_v = member(battery_report, "grade");
    const std::string g = grade_v.is_string() ? grade_v.get<std::string>() : "unknown";
    // A ratio that is no finite number in its range counts as absent.
    const double r = hwcheck::number_in_range(member(battery_report, "ratio"), 0.0, hwcheck::kRatioMax).value_or(0.0);
    const std::string w = battery_word(b);
    // The ratio becomes a percentage with one decimal, so 0.85 gives "85.0". It stays empty for 0,
    // the mark for no ratio, and the descriptions below then use their wording without a
    // percentage.
    const std::string h = r != 0 ? hwcheck::fixed(r * 100.0, 1) : "";
    std::string battery_desc;
    if (b == 0) battery_desc = str_tr("oobe.hwtest.battery_desktop");
    else if (b >= 5) battery_desc = r != 0 ? fill("oobe.hwtest.battery_replace_health", {{"health", h}}) : str_tr("oobe.hwtest.battery_replace");
    else if (b == 4) battery_desc = r != 0 ? fill("oobe.hwtest.battery_soon_health", {{"health", h}}) : str_tr("oobe.hwtest.battery_soon");
    else battery_desc = r != 0 ? fill("oobe.hwtest.battery_good_health", {{"health", h}}) : str_tr("oobe.hwtest.battery_good");
    const std::string battery_title =
        b > 0 ? fill("oobe.hwtest.battery_title", {{"status", w}}) : str_tr("oobe.hwtest.battery_unknown_or_none");
    add(*ReportBox("battery", battery_title, battery_desc));

    const std::string count = std::to_string(driver_count);
    if (driver_count > 0)
        add(*ReportBox("cpu", str_tr("oobe.hwtest.drivers_available"), fill("oobe.hwtest.drivers_found", {{"count", count}})));
    else
        add(*ReportBox("cpu", str_tr("oobe.hwtest.drivers_none"), str_tr("oobe.hwtest.drivers_all_installed")));

    details_summary = Gtk::make_managed<Gtk::Expander>(str_tr("oobe.hwtest.details"));
    details_summary->set_expanded(false);
    details_summary_box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    details_summary_box->set_margin_start(16);
    // Opened, the details scroll inside the page: the buttons stay on screen.
    auto* details_scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    details_scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // Lets the scroller grow with its content up to the maximum height set below. Without it, a
    // scrolled window asks for little more than its minimum, and short details would be squeezed
    // into a thin strip.
    details_scroller->set_propagate_natural_height(true);
    details_scroller->set_max_content_height(kDetailsHeight);
    details_scroller->set_can_focus(false);  // the expanders inside take the focus
    details_scroller->add(*details_summary_box);
    details_summary->add(*details_scroller);
    focus_only_when_open(*details_summary, *details_scroller);
    add(*details_summary);

    disk_summary = Gtk::make_managed<Gtk::Expander>(str_tr("oobe.hwtest.disk_health_label") + ": " +
                                                    str_tr(s == 1 ? "oobe.hwtest.disk_healthy" : "oobe.hwtest.disk_issues"));
    disk_summary->add(*Gtk::make_managed<ParagraphLabel>(disk_text(s, disk_report)));
    details_summary_box->pack_start(*disk_summary, true, true, 0);

    battery_summary = Gtk::make_managed<Gtk::Expander>(str_tr("oobe.hwtest.battery_health_label") + ": " + w);
    battery_summary->add(*Gtk::make_managed<ParagraphLabel>(battery_text(g, r, h, member(battery_report, "details"))));
    details_summary_box->pack_start(*battery_summary, true, true, 0);

    drivers_all = Gtk::make_managed<Gtk::Expander>(fill("oobe.hwtest.drivers_found_label", {{"count", count}}));
    drivers_all_box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    drivers_all->add(*drivers_all_box);
    // The inner list needs the same treatment as the outer one, because it can be closed while the
    // details around it are open.
    focus_only_when_open(*drivers_all, *drivers_all_box);
    details_summary_box->pack_start(*drivers_all, true, true, 0);
    for (const auto& rec : remaining) {
        // The member is overwritten on each pass and ends up pointing at the last driver's
        // expander. The earlier ones live on as children of drivers_all_box.
        driver_summary = Gtk::make_managed<Gtk::Expander>(fill(
            "oobe.hwtest.driver_summary", {{"vendor", text_or(rec, "vendor", "")}, {"model", text_or(rec, "model", "")}}));
        driver_summary->add(*Gtk::make_managed<ParagraphLabel>(driver_text(rec)));
        driver_summary->set_margin_start(16);
        drivers_all_box->pack_start(*driver_summary, true, true, 0);
    }

    install_drivers_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.hwtest.install_drivers"));
    install_drivers_btn->signal_clicked().connect([this] { MakeSection4(); });
    std::string skip_label;
    // The order matters: on a live medium its own label wins, even when drivers were found. The
    // warning label is for an installed system with drivers left, and the plain OK for one with
    // none.
    if (check_if_live_disk()) skip_label = str_tr("oobe.hwtest.skip_live");
    else if (driver_count > 0) skip_label = str_tr("oobe.hwtest.skip_not_recommended");
    else skip_label = str_tr("oobe.btn.ok");
    skip_btn = Gtk::make_managed<Gtk::Button>(skip_label);
    skip_btn->signal_clicked().connect([this] { FinalizeTest(); });
    // The button is always created and added, but this setting makes the show_all at the end pass
    // over it, so it stays hidden. It has to be set before that call.
    if (driver_count == 0 || check_if_live_disk()) install_drivers_btn->set_no_show_all(true);
    add(*install_drivers_btn);
    add(*skip_btn);
    show_all();
}

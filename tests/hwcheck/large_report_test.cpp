// The hardware check on reports of odd size and form: a report near its
// bound reaches the result screen and its details in moments, long values
// are cut where they are shown (and kept whole in the log), long lists are
// cut with a count, the details scroll inside the page, and numbers that are
// not finite or out of their range count as missing.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include "hwcheck/hw_test.hpp"
#include "page_env.hpp"

using namespace hwtest;
using namespace std::chrono_literals;
using json = pellum::ordered_json;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

class LargeReport : public ::testing::Test {
protected:
    PageEnv env;

    static json report(json disk, json battery) {
        return json{{"disk_report", std::move(disk)},
                    {"battery_report", std::move(battery)},
                    {"driver_report", json::array()},
                    {"summary", {{"status", "ok"}, {"issues", json::array()}}}};
    }
    HwTest& result(const json& r) {
        HwTest& page = env.make_page();
        page.hw_check_report = r;
        page.MakeSection3();
        return page;
    }
    // The text of the details' disk or battery expander.
    static std::string text_in(Gtk::Expander* expander) {
        auto* label = dynamic_cast<Gtk::Label*>(expander->get_child());
        return label ? std::string(label->get_text()) : "<no label>";
    }
    // Runs the main loop until `w` has been painted, laid out, on screen.
    static bool drawn(Gtk::Widget& w, std::chrono::milliseconds timeout) {
        bool done = false;
        auto c = w.signal_draw().connect(
            [&done](const Cairo::RefPtr<Cairo::Context>&) {
                done = true;
                return false;
            },
            false);
        w.queue_draw();
        const bool ok = wait_until([&] { return done; }, timeout);
        c.disconnect();
        return ok;
    }
};

std::string disks_report(size_t disks) {
    std::string out = "{\"disk\": [";
    for (size_t i = 0; i < disks; ++i) {
        if (i) out += ", ";
        out += "{\"name\": \"disk" + std::to_string(i) +
               "\", \"condition\": \"ok\", \"smart_overall\": \"PASSED\", \"temperature_c\": 35, \"health_pct\": 98}";
    }
    return out + "]}";
}

// Near the service's 4 MB bound: the old log view joined and laid out all
// its text again at every line, minutes for this many. The margins are wide
// for a busy machine and a sanitizer build; the check itself waits 1 s.
TEST_F(LargeReport, AReportNearItsBoundReachesTheResultAndItsDetailsInMoments) {
    const std::string text = disks_report(37000);
    ASSERT_GT(text.size(), 3'800'000u);
    ASSERT_LT(text.size(), 4u << 20);
    env.stubs.answer("vesmikd-report", text);
    HwTest& page = env.make_page();
    const auto start = Clock::now();
    page.MakeSection2();
    ASSERT_TRUE(wait_until([&] { return page.skip_btn != nullptr; }, 30s)) << "no result screen";
    ASSERT_TRUE(drawn(*page.skip_btn, 10s));
    EXPECT_LT(Clock::now() - start, 20s);
    // Every line of the check is in the log, each disk's among them.
    const Lines lines = page.log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  - disk36999: ok"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Found 37000 disk(s):"), lines.end());

    const auto open = Clock::now();
    page.details_summary->set_expanded(true);
    page.disk_summary->set_expanded(true);
    ASSERT_TRUE(drawn(*page.disk_summary->get_child(), 10s));
    EXPECT_LT(Clock::now() - open, 5s);
    const std::string shown_text = text_in(page.disk_summary);
    EXPECT_NE(shown_text.find("Found 37000 disk(s):\n\u2022 disk0: OK\n"), std::string::npos);
    EXPECT_NE(shown_text.find("\u2022 disk99: OK\n\u2026 36900 more disk(s)\n"), std::string::npos);
    EXPECT_EQ(shown_text.find("disk100:"), std::string::npos);
}

// The log view takes each new line at its end: what it shows is the log,
// line for line, also when lines come while it is hidden and open.
TEST_F(LargeReport, TheLogViewGrowsWithTheLog) {
    env.stubs.sleep("vesmikd-report", 1.5);
    HwTest& page = env.make_page();
    page.MakeSection2();
    page.log_callback("");
    page.log_callback("second");
    settle();
    EXPECT_EQ(page.logs_label->get_buffer()->get_text(), "\nsecond");
    page.seelogs();
    for (int i = 0; i < 1000; ++i) page.log_callback("line " + std::to_string(i));
    settle();
    ASSERT_TRUE(wait_until([&] { return page.skip_btn || page.done_btn; }));
    std::string joined;
    const Lines lines = page.log_lines();
    for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
    EXPECT_EQ(page.logs_label->get_buffer()->get_text(), joined);
}

TEST_F(LargeReport, LongListsAreCutWithACount) {
    struct Case {
        size_t disks;
        std::string last_line;
    };
    for (const Case& c : {Case{100, "\u2022 disk99: OK\n"}, Case{101, "\u2022 disk99: OK\n\u2026 1 more disk(s)\n"},
                          Case{5000, "\u2022 disk99: OK\n\u2026 4900 more disk(s)\n"}}) {
        SCOPED_TRACE(c.disks);
        json disks = json::array();
        for (size_t i = 0; i < c.disks; ++i) disks.push_back({{"name", "disk" + std::to_string(i)}, {"condition", "ok"}});
        HwTest& page = result(report({{"status", 1}, {"disks", disks}}, {{"status", 0}, {"grade", "unknown"}}));
        const std::string text = text_in(page.disk_summary);
        EXPECT_NE(text.find("Found " + std::to_string(c.disks) + " disk(s):\n"), std::string::npos);
        EXPECT_EQ(text.substr(text.size() - c.last_line.size()), c.last_line);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 100 + (c.disks > 100 ? 1 : 0));
    }
}

// A value is shown by its first two lines and 120 characters at most; the
// log keeps it whole. Opened, the details scroll inside the page, so the
// buttons stay on an 800-pixel screen.
TEST_F(LargeReport, LongValuesAreCutWhereShownAndTheButtonsStayOnScreen) {
    std::string many_lines;
    for (int i = 0; i < 20000; ++i) many_lines += "sd\n";
    const std::string forty = "a\nb\nc" + std::string(40, '\n') + "d";
    const std::string wide(5000, 'w');
    std::string state = json{{"battery", {{"health_grade", "good"}, {"vendor", wide}, {"model", forty}}},
                             {"disk", {{{"name", many_lines}, {"condition", "ok"}},
                                       {{"name", forty}, {"condition", "ok\nok\nok"}},
                                       {{"name", "\u00e9" + wide}, {"condition", "ok"}}}}}
                            .dump();
    env.stubs.answer("vesmikd-report", state);
    HwTest& page = env.make_page();
    auto* window = dynamic_cast<Gtk::Window*>(page.get_toplevel());
    window->resize(1280, 800);
    const auto start = Clock::now();
    page.MakeSection2();
    ASSERT_TRUE(wait_until([&] { return page.skip_btn != nullptr; }));
    page.details_summary->set_expanded(true);
    page.disk_summary->set_expanded(true);
    page.battery_summary->set_expanded(true);
    ASSERT_TRUE(drawn(*page.skip_btn, 10s));
    EXPECT_LT(Clock::now() - start, 20s);

    const std::string cut_wide = std::string(120, 'w') + "\u2026";
    EXPECT_EQ(text_in(page.disk_summary),
              "oobe.hwtest.disk_check_complete\n\nFound 3 disk(s):\n\u2022 sd\nsd\u2026: OK\n\u2022 a\nb\u2026: OK\nOK\u2026\n"
              "\u2022 \u00e9" + std::string(119, 'w') + "\u2026: OK\n");
    EXPECT_EQ(text_in(page.battery_summary), "oobe.hwtest.battery_eval: good\noobe.hwtest.vendor: " + cut_wide +
                                                 "\noobe.hwtest.model: a\nb\u2026\n");
    const Lines lines = page.log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  - " + many_lines + ": ok"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  - Vendor: " + wide), lines.end());

    settle();
    for (Gtk::Widget* b : {static_cast<Gtk::Widget*>(page.skip_btn)}) {
        int x = 0, y = 0;
        ASSERT_TRUE(b->translate_coordinates(*window, 0, 0, x, y));
        EXPECT_GE(y, 0);
        EXPECT_LE(y + b->get_allocated_height(), 800);
    }
}

// A hundred disks of two lines each, opened: the details scroll inside the
// page, and the buttons stay on an 800-pixel screen.
TEST_F(LargeReport, OpenedDetailsScrollInsideThePage) {
    json disks = json::array();
    for (int i = 0; i < 100; ++i) disks.push_back({{"name", "disk\n" + std::to_string(i)}, {"condition", "ok"}});
    HwTest& page = result(report({{"status", 1}, {"disks", disks}}, {{"status", 0}, {"grade", "unknown"}}));
    auto* window = dynamic_cast<Gtk::Window*>(page.get_toplevel());
    window->resize(1280, 800);
    page.details_summary->set_expanded(true);
    page.disk_summary->set_expanded(true);
    ASSERT_TRUE(drawn(*page.skip_btn, 10s));
    settle();
    int x = 0, y = 0;
    ASSERT_TRUE(page.skip_btn->translate_coordinates(*window, 0, 0, x, y));
    EXPECT_GE(y, 0);
    EXPECT_LE(y + page.skip_btn->get_allocated_height(), 800);
    EXPECT_GT(page.disk_summary->get_child()->get_allocated_height(), 800) << "the list itself is long";
}

// A number that is not finite, or out of its range, counts as missing, as a
// missing key does: no health figure, no ratio line, no capacity line.
TEST_F(LargeReport, NumbersOutOfTheirRangeCountAsMissing) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        json battery;
        std::string desc, text;
    };
    const std::vector<Case> cases = {
        {"an infinite ratio", {{"status", 2}, {"grade", "good"}, {"ratio", inf}}, "oobe.hwtest.battery_good",
         "oobe.hwtest.battery_eval: good\n"},
        {"a ratio past its range", {{"status", 2}, {"grade", "good"}, {"ratio", 1e308}}, "oobe.hwtest.battery_good",
         "oobe.hwtest.battery_eval: good\n"},
        {"a negative ratio", {{"status", 2}, {"grade", "good"}, {"ratio", -0.5}}, "oobe.hwtest.battery_good",
         "oobe.hwtest.battery_eval: good\n"},
        {"a ratio in range", {{"status", 2}, {"grade", "good"}, {"ratio", 1.5}}, "battery_good_health[150.0]",
         "oobe.hwtest.battery_eval: good\noobe.hwtest.battery_ratio: 150.0%\n"},
        {"capacities of no number", {{"status", 2}, {"grade", "good"}, {"details", {{"full_mah", -1e308}, {"design_mah", "lots"}}}},
         "oobe.hwtest.battery_good", "oobe.hwtest.battery_eval: good\n"},
        {"a capacity past its range",
         {{"status", 2}, {"grade", "good"}, {"details", {{"full_mah", 4350}, {"design_mah", 1e300}}}},
         "oobe.hwtest.battery_good", "oobe.hwtest.battery_eval: good\n"},
        {"a capacity as text", {{"status", 2}, {"grade", "good"}, {"details", {{"full_mah", "4350"}, {"design_mah", 5000}}}},
         "oobe.hwtest.battery_good", "oobe.hwtest.battery_eval: good\n"},
        {"capacities in range", {{"status", 2}, {"grade", "good"}, {"details", {{"full_mah", 4350}, {"design_mah", 5000.0}}}},
         "oobe.hwtest.battery_good", "oobe.hwtest.battery_eval: good\noobe.hwtest.capacity: 4350 / 5000.0 mAh\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HwTest& page = result(report({{"status", 400}}, c.battery));
        const Lines s = shown(page);
        EXPECT_NE(std::find(s.begin(), s.end(), "label:" + c.desc), s.end());
        EXPECT_EQ(text_in(page.battery_summary), c.text);
    }
}

}  // namespace
namespace {

// One line of megabytes in the log view would hold the main loop for
// seconds: the view shows its first 10,000 characters and its size, the log
// keeps it whole.
TEST_F(LargeReport, TheLogViewCutsALineOfMegabytes) {
    env.stubs.sleep("vesmikd-report", 1.0);
    HwTest& page = env.make_page();
    page.MakeSection2();
    page.seelogs();
    settle();
    const std::string huge(3'000'000, 'x');
    const std::string lines = "a\n" + std::string(10000, 'y') + "\n\nb";
    page.log_callback(huge);
    page.log_callback(lines);
    settle();
    ASSERT_TRUE(drawn(*page.logs_label, 60s));
    EXPECT_EQ(page.logs_label->get_buffer()->get_text(),
              std::string(10000, 'x') + "... (cut, 3000000 bytes in all)\n" + lines);
    const Lines log = page.log_lines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], huge);
    EXPECT_EQ(log[1], lines);
}

}  // namespace

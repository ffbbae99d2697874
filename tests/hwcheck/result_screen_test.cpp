// The result screen built from fixture reports: the three boxes, the
// details and the buttons, row by row of their tables.
#include <gtest/gtest.h>

#include <cstdlib>

#include <gtk/gtk.h>

#include "hwcheck/hw_test.hpp"
#include "page_env.hpp"

using namespace hwtest;
using json = pellum::ordered_json;
using Lines = std::vector<std::string>;

namespace {

// Checks the result screen by building it from a hand-made JSON report and reading it back as a
// flat list of strings, such as "label:..." or "expander:...". A test puts a report together with
// report(), hands it to build(), which fills the page and returns the list, and then compares the
// list whole or cuts a slice from it with between(). What the list does not carry, such as
// expansion, margins and focus, is read from the widgets through last, so build() has to run
// first. Expected texts are message keys, with filled-in values in brackets, not wording from a
// language.
class Result : public ::testing::Test {
protected:
    PageEnv env;

    // The summary stays "ok" with no issues whatever parts are passed in, even a disk status of
    // 400, so the expected texts have to come from the three parts. Leaving out the drivers gives
    // an empty array, not null.
    static json report(json disk, json battery, json drivers = json::array()) {
        return json{{"disk_report", std::move(disk)},
                    {"battery_report", std::move(battery)},
                    {"driver_report", std::move(drivers)},
                    {"summary", {{"status", "ok"}, {"issues", json::array()}}}};
    }
    // The report has to be in the page before MakeSection3() runs, since the screen is made from
    // it. The page gets its own copy, which matters because the driver list in it is narrowed
    // while the constants stay as they are for the next build.
    Lines build(const json& r) {
        HwTest& page = env.make_page();
        page.hw_check_report = r;
        page.MakeSection3();
        last = &page;
        return shown(page);
    }
    // Null until build() has run, then the page of the latest build.
    HwTest* last = nullptr;

    // The texts between two entries of the screen (exclusive).
    static Lines between(const Lines& s, const std::string& from, const std::string& to) {
        // A missing first entry comes back as a one-line marker naming it, so the failed
        // comparison says what was not found. This return also keeps a + 1 from being formed past
        // the end.
        auto a = std::find(s.begin(), s.end(), from);
        // The search starts at the first entry, so an equal text higher up the screen is not taken
        // for the end. The two entries must therefore differ. If the second one is missing, the
        // slice runs to the end of the screen and the comparison fails on the extra entries.
        auto b = std::find(a, s.end(), to);
        if (a == s.end()) return {"<no " + from + ">"};
        return Lines(a + 1, b);
    }
};

// The outermost braces after "disks" make an array of one object. With one pair fewer, the name
// and condition pairs would form a plain object instead of a list of disks.
const json kHealthyDisk = {{"status", 1}, {"disks", {{{"name", "sda"}, {"condition", "ok"}}}}};
const json kNoBattery = {{"status", 0}, {"grade", "unknown"}};
// Not installed, so it counts as a driver to install. Tests copy it and change single fields to
// get the other kinds of record.
const json kDriver = {{"vendor", "nvidia"},         {"model", "NVIDIA GPU"},  {"recommended_driver", "nvidia-driver"},
                      {"is_installed", false},      {"drivers", {"nvidia-driver"}}, {"current_driver", "nouveau"}};

TEST_F(Result, TheWholeScreenTopToBottom) {
    // The ratio disagrees with the capacities on purpose of the check: 4350 / 5000 would be 87.0%,
    // but the screen is expected to show 85.3, so the percentage must come from the ratio field
    // and not be worked out again.
    json battery = {{"status", 2},
                    {"grade", "good"},
                    {"ratio", 0.853},
                    {"details", {{"vendor", "SMP"}, {"model", "5B10"}, {"full_mah", 4350}, {"design_mah", 5000}}}};
    Lines s = build(report(kHealthyDisk, battery, json::array({kDriver})));
    // Comparing the whole list fixes the order as well as the texts. The contents of the expanders
    // are in it although the details start closed, so an entry in the list does not mean that the
    // user sees it at once.
    EXPECT_EQ(s, (Lines{"label:oobe.hwtest.summary",
                        "image:drive-harddisk", "label:oobe.hwtest.disk_healthy", "label:oobe.hwtest.disk_healthy_desc",
                        "image:battery", "label:battery_title[Very Good]", "label:battery_good_health[85.3]",
                        "image:cpu", "label:oobe.hwtest.drivers_available", "label:drivers_found[1]",
                        "expander:oobe.hwtest.details",
                        "expander:oobe.hwtest.disk_health_label: oobe.hwtest.disk_healthy",
                        "label:oobe.hwtest.disk_check_complete\n\nFound 1 disk(s):\n\u2022 sda: OK\n",
                        "expander:oobe.hwtest.battery_health_label: Very Good",
                        "label:oobe.hwtest.battery_eval: good\noobe.hwtest.battery_ratio: 85.3%\noobe.hwtest.vendor: SMP\n"
                        "oobe.hwtest.model: 5B10\noobe.hwtest.capacity: 4350 / 5000 mAh\n",
                        "expander:drivers_found_label[1]",
                        "expander:driver_summary[nvidia|NVIDIA GPU]",
                        "label:oobe.hwtest.driver_current: nouveau\noobe.hwtest.driver_recommended: nvidia-driver",
                        "button:oobe.hwtest.install_drivers", "button:oobe.hwtest.skip_not_recommended"}));
    // The list says nothing of expansion, margins or style classes, so these are read from the
    // widgets themselves.
    EXPECT_FALSE(last->details_summary->get_expanded());
    EXPECT_EQ(last->details_summary_box->get_margin_start(), 16);
    EXPECT_EQ(last->driver_summary->get_margin_start(), 16);
    EXPECT_TRUE(last->get_children()[1]->get_style_context()->has_class("embarkotutil_hwcheck_infobox"));
}

TEST_F(Result, DiskBoxAndDetails) {
    // The box holds the labels between the disk and battery icons, the expander holds the end of
    // the disk expander's title, and the text is the single label inside it.
    struct Case {
        json disk;
        Lines box;
        std::string expander;
        std::string text;
    };
    const json two = {{{"name", "sda"}, {"condition", "warn"}}, {{"name", "sdb"}, {"condition", "ok"}}};
    // Disks are listed for status 1 when the report has them; an empty record still counts and
    // reads "None: UNKNOWN", which makes two disks in the first row. Without a list the text stops
    // after the completion line. Status 2 shows no list either, though its row supplies two disks.
    // Status 400 has its own error texts in the box, but its expander title is the same as for
    // status 2.
    const std::vector<Case> cases = {
        {{{"status", 1}, {"disks", {{{"name", "nvme0n1"}, {"condition", "ok"}}, json::object()}}},
         {"label:oobe.hwtest.disk_healthy", "label:oobe.hwtest.disk_healthy_desc"}, "oobe.hwtest.disk_healthy",
         "oobe.hwtest.disk_check_complete\n\nFound 2 disk(s):\n\u2022 nvme0n1: OK\n\u2022 None: UNKNOWN\n"},
        {{{"status", 1}}, {"label:oobe.hwtest.disk_healthy", "label:oobe.hwtest.disk_healthy_desc"},
         "oobe.hwtest.disk_healthy", "oobe.hwtest.disk_check_complete"},
        {{{"status", 2}, {"msg", "Disk warnings detected"}, {"disks", two}},
         {"label:oobe.hwtest.disk_issues", "label:oobe.hwtest.disk_issues_desc"}, "oobe.hwtest.disk_issues",
         "oobe.hwtest.disk_check_complete"},
        {{{"status", 400}, {"msg", "No disk data"}}, {"label:oobe.hwtest.disk_error", "label:oobe.hwtest.disk_error_desc"},
         "oobe.hwtest.disk_issues", "oobe.hwtest.disk_check_complete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disk.dump());
        Lines s = build(report(c.disk, kNoBattery));
        EXPECT_EQ(between(s, "image:drive-harddisk", "image:battery"), c.box);
        const std::string exp = "expander:oobe.hwtest.disk_health_label: " + c.expander;
        // With kNoBattery the battery expander is titled "Unknown" in each row, which makes it a
        // fixed end for the slice. Comparing with a list of one label also proves that nothing
        // else sits in the disk expander.
        EXPECT_EQ(between(s, exp, "expander:oobe.hwtest.battery_health_label: Unknown"), Lines{"label:" + c.text});
    }
}

TEST_F(Result, BatteryBoxAndDetails) {
    // The title and desc are the two labels of the box, the word ends the expander's title, and
    // the text is the one label inside that expander.
    struct Case {
        json battery;
        std::string title, desc, word;
        std::string text;
    };
    const std::string none = "oobe.hwtest.battery_unknown_or_none";
    // The status picks the title and word, not the grade: status 4 with grade "unknown" still
    // reads "Average", while the details print the grade as it came. A ratio that is missing, null
    // or 0 gives a description without a number and no ratio line; 0.8 becomes 80.0. Status 0
    // keeps the desktop text even with a ratio, yet its details show 50.0%. The capacity line
    // needs both figures, so 4000 alone adds none, and an empty vendor or a model of 0 is left
    // out. A status outside the known range, 9 here, gets the replace text.
    const std::vector<Case> cases = {
        {kNoBattery, none, "oobe.hwtest.battery_desktop", "Unknown", "oobe.hwtest.battery_eval: unknown\n"},
        {{{"status", 0}, {"grade", "unknown"}, {"ratio", 0.5}, {"details", json::object()}}, none,
         "oobe.hwtest.battery_desktop", "Unknown", "oobe.hwtest.battery_eval: unknown\noobe.hwtest.battery_ratio: 50.0%\n"},
        {{{"status", 1}, {"grade", "very_good"}, {"ratio", nullptr}}, "battery_title[Excellent]", "oobe.hwtest.battery_good",
         "Excellent", "oobe.hwtest.battery_eval: very_good\n"},
        {{{"status", 3}, {"grade", "normal"}, {"ratio", 0.8}}, "battery_title[Good]", "battery_good_health[80.0]", "Good",
         "oobe.hwtest.battery_eval: normal\noobe.hwtest.battery_ratio: 80.0%\n"},
        {{{"status", 4}, {"grade", "unknown"}, {"ratio", 0.65}}, "battery_title[Average]", "battery_soon_health[65.0]",
         "Average", "oobe.hwtest.battery_eval: unknown\noobe.hwtest.battery_ratio: 65.0%\n"},
        {{{"status", 4}, {"grade", "x"}}, "battery_title[Average]", "oobe.hwtest.battery_soon", "Average",
         "oobe.hwtest.battery_eval: x\n"},
        {{{"status", 5}, {"grade", "service"}, {"ratio", 0.45}}, "battery_title[Poor]", "battery_replace_health[45.0]",
         "Poor", "oobe.hwtest.battery_eval: service\noobe.hwtest.battery_ratio: 45.0%\n"},
        {{{"status", 6}, {"grade", "dead"}, {"ratio", nullptr}}, "battery_title[Very Poor]", "oobe.hwtest.battery_replace",
         "Very Poor", "oobe.hwtest.battery_eval: dead\n"},
        {{{"status", 2}, {"grade", "good"}, {"ratio", 0}}, "battery_title[Very Good]", "oobe.hwtest.battery_good",
         "Very Good", "oobe.hwtest.battery_eval: good\n"},
        {{{"status", 9}, {"grade", "odd"}}, "battery_title[oobe.hwtest.battery_unknown]", "oobe.hwtest.battery_replace",
         "oobe.hwtest.battery_unknown", "oobe.hwtest.battery_eval: odd\n"},
        {{{"status", 2}, {"grade", "good"}, {"details", {{"vendor", ""}, {"model", 0}, {"full_mah", 4000}}}},
         "battery_title[Very Good]", "oobe.hwtest.battery_good", "Very Good", "oobe.hwtest.battery_eval: good\n"},
        {{{"status", 2}, {"details", {{"full_mah", 4000}, {"design_mah", 5000.5}}}}, "battery_title[Very Good]",
         "oobe.hwtest.battery_good", "Very Good", "oobe.hwtest.battery_eval: unknown\noobe.hwtest.capacity: 4000 / 5000.5 mAh\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.battery.dump());
        // The driver argument is left out, so the list is empty and the entry
        // "drivers_found_label[0]" can close the slice below.
        Lines s = build(report(json{{"status", 400}}, c.battery));
        EXPECT_EQ(between(s, "image:battery", "image:cpu"), (Lines{"label:" + c.title, "label:" + c.desc}));
        EXPECT_EQ(between(s, "expander:oobe.hwtest.battery_health_label: " + c.word, "expander:drivers_found_label[0]"),
                  Lines{"label:" + c.text});
    }
}

TEST_F(Result, DriverBoxButtonsAndTheNarrowedList) {
    json installed = kDriver;
    installed["is_installed"] = true;
    installed["recommended_driver"] = "old-driver";
    // Without is_installed the driver counts as one to install, and without current_driver its
    // details read "None".
    json unknown_state = kDriver;
    unknown_state.erase("is_installed");
    unknown_state.erase("current_driver");
    unknown_state["vendor"] = "amd";
    unknown_state["model"] = "AMD GPU";
    // The count is the number of drivers left after the installed ones are dropped. It is expected
    // in the expander's title, in the number of detail entries and in the report itself.
    struct Case {
        std::string name;
        json drivers;
        bool live;
        Lines box;
        size_t count;
        Lines buttons;
    };
    // Installed drivers are gone before counting: the row with one installed and one of unknown
    // state expects 1. In a live session the sole button is the live skip, with or without
    // drivers, while otherwise a driver to install brings the install and skip pair and none
    // brings OK.
    const std::vector<Case> cases = {
        {"no drivers", json::array(), false, {"label:oobe.hwtest.drivers_none", "label:oobe.hwtest.drivers_all_installed"},
         0, {"button:oobe.btn.ok"}},
        {"no drivers, live", json::array(), true,
         {"label:oobe.hwtest.drivers_none", "label:oobe.hwtest.drivers_all_installed"}, 0, {"button:oobe.hwtest.skip_live"}},
        {"only installed ones", json::array({installed}), false,
         {"label:oobe.hwtest.drivers_none", "label:oobe.hwtest.drivers_all_installed"}, 0, {"button:oobe.btn.ok"}},
        {"one to install", json::array({installed, unknown_state}), false,
         {"label:oobe.hwtest.drivers_available", "label:drivers_found[1]"}, 1,
         {"button:oobe.hwtest.install_drivers", "button:oobe.hwtest.skip_not_recommended"}},
        {"one to install, live", json::array({kDriver}), true,
         {"label:oobe.hwtest.drivers_available", "label:drivers_found[1]"}, 1, {"button:oobe.hwtest.skip_live"}},
        {"two to install", json::array({kDriver, unknown_state}), false,
         {"label:oobe.hwtest.drivers_available", "label:drivers_found[2]"}, 2,
         {"button:oobe.hwtest.install_drivers", "button:oobe.hwtest.skip_not_recommended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment outlives a row, so the variable is cleared as well as set. Otherwise a
        // live row would turn the next one live too. It has to be done before the build, which
        // reads it.
        if (c.live) ::setenv("_OOBE_TESTING_LIVE", "1", 1);
        else ::unsetenv("_OOBE_TESTING_LIVE");
        // The capture encloses just the build, because the live test leaves a line on standard
        // output each time it runs and those lines are counted below.
        testing::internal::CaptureStdout();
        Lines s = build(report(kHealthyDisk, kNoBattery, c.drivers));
        const std::string out = testing::internal::GetCapturedStdout();
        // The live test is asked for the label, and again only when there is a driver.
        size_t asked = 0;
        // Stepping one character past a match is enough to find the next one. The loop ends on
        // npos before the increment is reached.
        for (size_t at = 0; (at = out.find("_OOBE_TESTING_LIVE=1\n", at)) != std::string::npos; ++at) ++asked;
        // "no drivers, live" expects 1 line and "one to install, live" expects 2. The other rows
        // expect 0, since the variable is unset there and no line with the value 1 can appear.
        EXPECT_EQ(asked, c.live ? (c.count ? 2u : 1u) : 0u) << out;
        EXPECT_EQ(between(s, "image:cpu", "expander:oobe.hwtest.details"), c.box);
        auto drivers_at = std::find(s.begin(), s.end(), "expander:drivers_found_label[" + std::to_string(c.count) + "]");
        // A fatal check, because the next line steps one past this entry.
        ASSERT_NE(drivers_at, s.end());
        Lines tail(drivers_at + 1, s.end());
        Lines buttons, details;
        // rfind() with position 0 tests for a prefix: it can match at the start of the entry and
        // nowhere else.
        for (const auto& e : tail) (e.rfind("button:", 0) == 0 ? buttons : details).push_back(e);
        EXPECT_EQ(buttons, c.buttons);
        // Each driver adds two entries, its own expander and the label inside, so two drivers give
        // four.
        EXPECT_EQ(details.size(), 2 * c.count);
        // The hidden install button is in the page all the same.
        EXPECT_NE(last->install_drivers_btn, nullptr);
        EXPECT_EQ(last->install_drivers_btn->get_visible(), c.count > 0 && !c.live);
        // Building the screen narrows the driver list in the report itself, so code that reads the
        // report afterwards sees just the drivers to install.
        ASSERT_EQ(last->hw_check_report["driver_report"].size(), c.count);
        for (const auto& rec : last->hw_check_report["driver_report"]) EXPECT_NE(rec.value("is_installed", false), true);
    }
    ::unsetenv("_OOBE_TESTING_LIVE");
    // A single driver with two fields missing shows how the gaps are displayed.
    Lines s = build(report(kHealthyDisk, kNoBattery, json::array({unknown_state})));
    EXPECT_NE(std::find(s.begin(), s.end(), "expander:driver_summary[amd|AMD GPU]"), s.end());
    EXPECT_NE(std::find(s.begin(), s.end(), "label:oobe.hwtest.driver_current: None\noobe.hwtest.driver_recommended: nvidia-driver"),
              s.end());
}

TEST_F(Result, KeyboardFocusSkipsTheContentOfClosedExpanders) {
    build(report(kHealthyDisk, kNoBattery, json::array({kDriver})));
    GtkWidget* win = gtk_widget_get_toplevel(GTK_WIDGET(last->gobj()));
    auto tab = [&] {
        // The signal asks the window to move the focus as Tab would, without a made-up key event.
        // The focus is read after the pending events are handled.
        g_signal_emit_by_name(win, "move-focus", GTK_DIR_TAB_FORWARD);
        settle();
        return gtk_window_get_focus(GTK_WINDOW(win));
    };
    // Each call moves on from where the last one stopped, so the order of these lines is part of
    // the test.
    EXPECT_EQ(tab(), GTK_WIDGET(last->details_summary->gobj()));
    EXPECT_EQ(tab(), GTK_WIDGET(last->install_drivers_btn->gobj()));
    EXPECT_EQ(tab(), GTK_WIDGET(last->skip_btn->gobj()));
    // Opened, the details take part; the closed drivers list still does not.
    last->details_summary->set_expanded(true);
    settle();
    // The focus was on the skip button, the last stop, so the next Tab wraps round to the top.
    EXPECT_EQ(tab(), GTK_WIDGET(last->details_summary->gobj()));
    EXPECT_EQ(tab(), GTK_WIDGET(last->disk_summary->gobj()));
    EXPECT_EQ(tab(), GTK_WIDGET(last->battery_summary->gobj()));
    // The closed drivers list is a stop itself, but the driver's expander inside it is passed over
    // on the way to the install button.
    EXPECT_EQ(tab(), GTK_WIDGET(last->drivers_all->gobj()));
    EXPECT_EQ(tab(), GTK_WIDGET(last->install_drivers_btn->gobj()));
}

}  // namespace

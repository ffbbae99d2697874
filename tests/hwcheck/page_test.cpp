// The hardware-check page's introduction, checking screen, log view and
// completion, with stand-ins for the service's tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "hwcheck/hw_test.hpp"
#include "page_env.hpp"
#include "shell/gtk_util.hpp"
#include "shell/state_file.hpp"

using namespace hwtest;
using namespace std::chrono_literals;
using pellum::test::read_text;
using pellum::test::write_text;
using Lines = std::vector<std::string>;

namespace {

// The tests drive the page as a user would, by clicking visible buttons, and some call
// MakeSection3() with a report set by hand to skip the check.
class Page : public ::testing::Test {
protected:
    PageEnv env;

    // Finds the button through button(), so a hidden one fails the test. The ASSERT leaves only
    // this helper, and the calling test goes on after it.
    static void click(HwTest& page, const std::string& label) {
        Gtk::Widget* b = button(page, label);
        ASSERT_NE(b, nullptr) << label;
        dynamic_cast<Gtk::Button*>(b)->clicked();
    }
    // The tests take a non-null details_summary as the sign that the result screen has been built.
    static bool on_result_screen(HwTest& page) { return page.details_summary != nullptr; }
};

TEST_F(Page, IntroductionThenTheDefaultApplicationsInTheBackground) {
    HwTest& page = env.make_page();
    EXPECT_EQ(page.get_orientation(), Gtk::ORIENTATION_VERTICAL);
    EXPECT_EQ(page.get_spacing(), 16);
    // The whole list is compared, so an extra visible widget on the introduction fails as well.
    EXPECT_EQ(shown(page), (Lines{"label:oobe.hwtest.before_title", "label:oobe.hwtest.before_desc", "button:oobe.btn.ok"}));
    // make_page() has already waited for at least eleven runs; this asks for exactly eleven.
    ASSERT_TRUE(wait_until([&] { return env.stubs.calls_of("pellum-mimemanager").size() == 11; }));
    EXPECT_EQ(env.stubs.calls_of("pellum-mimemanager")[0],
              (Lines{"pellum-mimemanager", "set-category-default", "text_viewer", "org.gnome.TextEditor.desktop"}));
    EXPECT_EQ(env.stubs.calls_of("pellum-mimemanager")[10],
              (Lines{"pellum-mimemanager", "set-category-default", "calendar", "org.gnome.Calendar.desktop"}));
    // Nothing of the set-up reaches the page, and no check has run yet.
    EXPECT_TRUE(page.log_lines().empty());
    EXPECT_TRUE(env.stubs.calls_of("vesmikd-report").empty());
}

TEST_F(Page, ScreensSitCentredAtTheSetupPagesWidthOnAWideWindow) {
    HwTest& page = env.make_page();
    auto* window = dynamic_cast<Gtk::Window*>(page.get_toplevel());
    ASSERT_NE(window, nullptr);
    window->resize(1280, 800);
    // Runs on the introduction and again on the result screen, whose main buttons bear the same
    // label. It adds its own long text each time, since a new screen replaces the old one's
    // children.
    auto check = [&](const std::string& label) {
        // A long text wraps inside the width instead of widening the page.
        std::string words;
        // Eighty times 18 characters makes 1,440, far more than fits on one line of the page.
        for (int i = 0; i < 80; ++i) words += "a text that wraps ";
        auto* text = Gtk::make_managed<Gtk::Label>(words);
        text->set_line_wrap(true);
        page.add(*text);
        page.show_all();
        // A resize is only a request, so the loop has to run until the window really has the width
        // that the sums below assume.
        ASSERT_TRUE(wait_until([&] { return window->get_allocated_width() == 1280 && button(page, label); }));
        settle();
        Gtk::Widget* b = button(page, label);
        ASSERT_NE(b, nullptr) << label;
        EXPECT_EQ(b->get_allocated_width(), 768) << label;
        int x = 0, y = 0;
        // Gives the button's left edge in window coordinates: with 768 of 1280 pixels used, 256
        // remain on each side.
        ASSERT_TRUE(b->translate_coordinates(*window, 0, 0, x, y));
        EXPECT_EQ(x, (1280 - 768) / 2) << label;
    };
    check("oobe.btn.ok");
    click(page, "oobe.btn.ok");
    ASSERT_TRUE(wait_until([&] { return on_result_screen(page); }));
    check("oobe.btn.ok");
}

TEST_F(Page, WithTheLogViewClosedTheResultFollowsByItself) {
    HwTest& page = env.make_page();
    click(page, "oobe.btn.ok");
    // The test has not run the main loop since the click, so this is the checking screen before
    // any result is handled.
    EXPECT_EQ(shown(page), (Lines{"label:oobe.hwtest.checking", "progress", "button:oobe.logs"}));
    ASSERT_NE(page.progbar, nullptr);
    ASSERT_TRUE(wait_until([&] { return on_result_screen(page); }));
    // The page clears its pointers to the checking screen's widgets when it leaves that screen, so
    // they can be tested for null.
    EXPECT_EQ(page.progbar, nullptr);
    EXPECT_EQ(page.logs_label, nullptr);
    const Lines lines = page.log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "vesmikd state loaded successfully");
    EXPECT_EQ(lines.back(), "No additional drivers available");
    for (const auto& l : lines) EXPECT_EQ(l.find("MIME"), std::string::npos) << l;
    EXPECT_EQ(page.hw_check_report["driver_report"], pellum::ordered_json::array());
}

TEST_F(Page, WithTheLogViewOpenTheCheckWaitsForDone) {
    // The delay leaves time to open the log view before the check ends; otherwise the result would
    // follow by itself.
    env.stubs.sleep("vesmikd-driver", 1.5);
    HwTest& page = env.make_page();
    click(page, "oobe.btn.ok");
    click(page, "oobe.logs");
    ASSERT_TRUE(page.logs_label_scorlled->get_visible());
    // Every line logged so far is shown, one per line; each further one too.
    ASSERT_TRUE(wait_until([&] { return page.logs_label->get_buffer()->get_text().find("Checking GPU drivers...") != Glib::ustring::npos; }));
    ASSERT_TRUE(wait_until([&] { return button(page, "oobe.btn.done") != nullptr; }));
    std::string joined;
    // The separator is left out while joined is still empty, so this comparison relies on the
    // first logged line having some text.
    for (const auto& l : page.log_lines()) joined += (joined.empty() ? "" : "\n") + l;
    EXPECT_EQ(page.logs_label->get_buffer()->get_text(), joined);
    Lines screen = shown(page);
    EXPECT_EQ(screen.front(), "label:oobe.hwtest.checking");
    EXPECT_EQ(screen.back(), "button:oobe.btn.done");
    EXPECT_EQ(button(page, "oobe.logs"), nullptr);
    EXPECT_EQ(page.log_btn, nullptr);
    // Gives a result screen that comes by itself the chance to appear before the next line denies
    // it.
    settle();
    EXPECT_FALSE(on_result_screen(page));
    click(page, "oobe.btn.done");
    // No waiting here: the click itself builds the result screen.
    EXPECT_TRUE(on_result_screen(page));
}

TEST_F(Page, TheLogViewOpenedAndClosedKeepsEveryLine) {
    // Holds back the check's first answer, so the three lines logged by hand below come before the
    // check's own.
    env.stubs.sleep("vesmikd-report", 1.5);
    HwTest& page = env.make_page();
    click(page, "oobe.btn.ok");
    // Lines that arrive while the view is hidden are in its label already.
    page.log_callback("first");
    page.log_callback("");
    page.log_callback("third");
    // The lines reach the view through the main loop, so it must run before the text is read.
    settle();
    EXPECT_FALSE(page.logs_label_scorlled->get_visible());
    EXPECT_EQ(page.logs_label->get_buffer()->get_text(), "first\n\nthird");
    // Several rounds show that opening and closing neither drops lines nor adds them again.
    for (int i = 0; i < 3; ++i) {
        click(page, "oobe.logs");
        EXPECT_TRUE(page.logs_label_scorlled->get_visible());
        // The log view is the last visible widget in tree order while it is open.
        EXPECT_EQ(shown(page).back(), "text:first\n\nthird");
        click(page, "oobe.logs");
        EXPECT_FALSE(page.logs_label_scorlled->get_visible());
    }
    ASSERT_TRUE(wait_until([&] { return on_result_screen(page); }));
    const Lines lines = page.log_lines();
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3), (Lines{"first", "", "third"}));
}

TEST_F(Page, DataOfAnUnexpectedKindIsGradedAsAbsentAndTheResultComes) {
    // The battery is a string and the disks are an object, neither being the kind the check reads.
    // The screen then shows the disk error and the text for an unknown or absent battery.
    env.stubs.answer("vesmikd-report", R"({"battery": "BAT0", "disk": {"sda": "ok"}})");
    env.stubs.answer("vesmikd-driver", R"({"vendor": ["nvidia"], "candidates": ["nvidia-driver"]})");
    HwTest& page = env.make_page();
    click(page, "oobe.btn.ok");
    ASSERT_TRUE(wait_until([&] { return on_result_screen(page); }));
    const Lines screen = shown(page);
    EXPECT_NE(std::find(screen.begin(), screen.end(), "label:oobe.hwtest.disk_error"), screen.end());
    EXPECT_NE(std::find(screen.begin(), screen.end(), "label:oobe.hwtest.battery_unknown_or_none"), screen.end());
    EXPECT_NE(std::find(screen.begin(), screen.end(), "label:oobe.hwtest.drivers_none"), screen.end());
}

TEST_F(Page, APageDestroyedDuringTheCheckGetsNoResult) {
    HwTest& page = env.make_page();
    click(page, "oobe.btn.ok");
    bool destroyed = false;
    // Capturing the local by reference works here because the page is destroyed within this body.
    // The page reference must not be used after that.
    shell::connect_destroy(page, [&] { destroyed = true; });
    shell::destroy_widget(page);
    ASSERT_TRUE(destroyed);
    // The worker runs the check to its end; what it posts finds no page.
    ASSERT_TRUE(wait_until([&] { return env.stubs.calls_of("vesmikd-driver").size() == 1; }));
    // Keeps the loop running so that a late result is delivered while the page is gone. There is
    // no value to compare: the test passes if nothing breaks.
    pellum::test::iterate_for(300ms);
}

TEST_F(Page, DoneRecordsTheCheckKeepingTheOtherKeys) {
    write_text(env.state_path(), "{\"oobe_pages_done\": false, \"x\": [1]}");
    // CONFIG is global and is what the page writes back, so it is loaded from the file first; the
    // other keys would be lost without this.
    CONFIG = pellum::ordered_json::parse(read_text(env.state_path()));
    HwTest& page = env.make_page();
    page.hw_check_report = pellum::ordered_json::parse(
        R"({"disk_report": {"status": 1, "disks": []}, "battery_report": {"status": 0, "grade": "unknown"}, "driver_report": [], "summary": {}})");
    page.MakeSection3();
    int destroys = 0;
    shell::connect_destroy(page, [&] { ++destroys; });
    click(page, "oobe.btn.ok");
    // The page is destroyed once, within the click, which is also why the handler may point to a
    // local counter.
    EXPECT_EQ(destroys, 1);
    // The text is compared byte for byte: four-space indent, old keys in their order, the new key
    // last and no line feed at the end.
    EXPECT_EQ(read_text(env.state_path()),
              "{\n    \"oobe_pages_done\": false,\n    \"x\": [\n        1\n    ],\n    \"hw_test_done\": true\n}");
}

TEST_F(Page, AStateFileThatCannotBeWrittenLeavesThePageUp) {
    CONFIG = pellum::ordered_json::object();
    // A plain file where the folder should be makes the write fail whatever rights the test runs
    // with, which a read-only folder would not do for root.
    write_text(env.home / ".config/Talvex", "a file, not a folder");
    HwTest& page = env.make_page();
    page.hw_check_report = pellum::ordered_json::parse(
        R"({"disk_report": {"status": 400}, "battery_report": {"status": 0}, "driver_report": [], "summary": {}})");
    page.MakeSection3();
    // The page outlives this body (the fixture's window destroys it), so the
    // handler shares its counter instead of pointing into this frame.
    auto destroys = std::make_shared<int>(0);
    shell::connect_destroy(page, [destroys] { ++*destroys; });
    testing::internal::CaptureStderr();
    click(page, "oobe.btn.ok");
    // Only the presence of an error message is checked, not its wording.
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(*destroys, 0);
    EXPECT_NE(button(page, "oobe.btn.ok"), nullptr);
    // CONFIG outlives the test, so it is emptied again for those that run after it in the same
    // process.
    CONFIG = pellum::ordered_json::object();
}

TEST_F(Page, EachScreenReplacesTheLastWhole) {
    HwTest& page = env.make_page();
    page.hw_check_report = pellum::ordered_json::parse(
        R"({"disk_report": {"status": 2}, "battery_report": {"status": 3}, "driver_report": [], "summary": {}})");
    page.MakeSection3();
    const Lines once = shown(page);
    // The child count includes hidden widgets, which shown() leaves out, so leftovers of the first
    // call are noticed even when they cannot be seen.
    const size_t children = page.get_children().size();
    page.MakeSection3();
    EXPECT_EQ(shown(page), once);
    EXPECT_EQ(page.get_children().size(), children);
    EXPECT_EQ(children, 7u);  // heading, three boxes, details, install, skip
}

}  // namespace

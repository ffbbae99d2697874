// The controller's stage choice and hand-overs, driven with small test pages
// handed to it through its factories.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <gtkmm/button.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/settings.h>
#include <gtkmm/label.h>

#include "gtkmm_init.hpp"
#include "harness/harness.hpp"
#include "hwcheck/hw_test.hpp"
#include "shell/desktop_theme.hpp"
#include "shell/embarko_final.hpp"
#include "shell/embarko_utility.hpp"
#include "shell/gtk_util.hpp"
#include "shell/state_file.hpp"
#include "held_registry.hpp"
#include "shell/checks.hpp"
#include "shell/gl_renderer.hpp"
#include "test_media.hpp"

using namespace pellum::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A null container gives an empty list, so callers can ask without checking first.
std::vector<Gtk::Widget*> children(Gtk::Container* c) { return c ? c->get_children() : std::vector<Gtk::Widget*>{}; }

// The window's background classes with the 16-character prefix cut off:
// "embarkotutil_bg_intrologo_0" becomes "intrologo_0". They are sorted so that the tests can
// compare lists without depending on the order GTK reports.
std::vector<std::string> bg_classes(Gtk::Window* w) {
    std::vector<std::string> out;
    for (const auto& c : w->get_style_context()->list_classes())
        if (c.raw().rfind("embarkotutil_bg_", 0) == 0) out.push_back(c.raw().substr(16));
    std::sort(out.begin(), out.end());
    return out;
}

// Every button below `w`, in packing order.
void collect_buttons(Gtk::Widget* w, std::vector<Gtk::Button*>& out) {
    // A button is itself a container, so the walk records it and then goes on into its contents.
    if (auto* b = dynamic_cast<Gtk::Button*>(w)) out.push_back(b);
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
        for (auto* child : c->get_children()) collect_buttons(child, out);
}
// Finds the first button with this label, or nullptr. The tests look for text keys such as
// "oobe.vm_warning.continue_btn", so they count on the pages showing the keys untranslated.
Gtk::Button* button_labelled(Gtk::Widget* root, const std::string& label) {
    std::vector<Gtk::Button*> all;
    collect_buttons(root, all);
    for (auto* b : all)
        if (b->get_label() == label) return b;
    return nullptr;
}

class Shell : public ::testing::Test {
protected:
    // First among the members, so GTK is ready before the others are made and this one is
    // destroyed last.
    GtkReady ready;
    TempHome home;
    TempDir cwd;
    StubDir stubs{{}, true};
    std::string old_cwd;

    // What the two checks will answer. They are read when the controller asks, so a test may
    // change them between starts.
    bool accel = true, vm = false;
    int accel_calls = 0, vm_calls = 0, hw_made = 0, oobe_made = 0, final_made = 0;
    // Exit codes the controller asked for. The process does not end in a test, so code after such
    // a request goes on running, and a second request shows up as a second entry.
    std::vector<int> exits;
    std::function<void()> on_complete;
    Gtk::Window* given_window = nullptr;
    // The container owns the page; this pointer is not cleared when the page is destroyed, so it
    // must not be used after that.
    Gtk::Widget* hw_page = nullptr;
    bool real_hw_test = false;

    void SetUp() override {
        // Never the machine's own power command, whatever a test does.
        stubs.answer("systemctl", "");
        // The controller finds ui/app.glade and ui/app.css relative to the working directory,
        // hence the copy and the chdir below. The video is left out on purpose; a test that needs
        // it calls with_video() before the introduction begins.
        fs::create_directories(cwd / "ui/assets");
        for (const char* f : {"app.glade", "app.css"})
            fs::copy_file(source_dir() + "/EmbarkoUtil/ui/" + f, cwd / ("ui/" + std::string(f)));
        // With a null buffer glibc allocates the path itself, so it is copied into old_cwd and
        // freed.
        char* p = ::getcwd(nullptr, 0);
        old_cwd = p;
        ::free(p);
        ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time that folder is removed.
    void TearDown() override { (void)!::chdir(old_cwd.c_str()); }

    void with_video() {
        fs::copy_file(source_dir() + "/EmbarkoUtil/ui/assets/introvid.mp4", cwd / "ui/assets/introvid.mp4");
    }
    std::string state_path() { return home / ".config/Talvex/firstusersetup.json"; }

    // The functions hold this fixture by pointer, so a controller made from them must end before
    // the test does; the tests keep theirs in local variables. The two renderer functions stay at
    // their defaults here, and the tests about the video sink set them.
    ShellStages stages() {
        ShellStages s;
        s.has_hardware_acceleration = [this] {
            ++accel_calls;
            return accel;
        };
        s.is_running_in_vm = [this] {
            ++vm_calls;
            return vm;
        };
        s.hw_test = [this]() -> Gtk::Widget* {
            ++hw_made;
            // The real page is used only by the tests that ask for it. Otherwise a named label
            // stands in, and destroying it is how a test reports that the hardware check has
            // ended.
            if (real_hw_test) return hw_page = Gtk::make_managed<HwTest>();
            auto* page = Gtk::make_managed<Gtk::Label>("hw test");
            page->set_name("test-hw");
            return hw_page = page;
        };
        s.oobe_pages = [this](std::function<void()> cb, Gtk::Window& w) -> Gtk::Widget* {
            ++oobe_made;
            // Kept so that a test can finish the setup pages itself, and more than once, by
            // calling on_complete.
            on_complete = std::move(cb);
            given_window = &w;
            auto* page = Gtk::make_managed<Gtk::Label>("oobe pages");
            page->set_name("test-oobe");
            return page;
        };
        s.exit_process = [this](int code) { exits.push_back(code); };
        return s;
    }

    // Writes `state` (nullptr: no file), loads it and starts the controller.
    std::unique_ptr<EmbarkoUtility> start(const char* state, ShellStages s) {
        // With nullptr an existing file is left alone, so a test that starts several times without
        // a record must remove the old one first.
        if (state) write_text(state_path(), state);
        // Must come before the controller is made, since its constructor chooses the first stage
        // from the loaded record.
        load_state_file();
        return std::make_unique<EmbarkoUtility>(std::move(s));
    }
    std::unique_ptr<EmbarkoUtility> start(const char* state = nullptr) { return start(state, stages()); }

    // Names the stage on screen. Test pages carry it in their widget name ("test-oobe" gives
    // "oobe"), real pages are told by type, and the two warnings, both plain boxes, by the label
    // of their continue button. An empty result means that no page is up, as in the pause before
    // the video; "several" means that an old page was not taken away.
    std::string shown(EmbarkoUtility& app) {
        auto kids = children(app.dialogs);
        if (kids.empty()) return "";
        if (kids.size() > 1) return "several";
        Gtk::Widget* w = kids[0];
        if (w->get_name().raw().rfind("test-", 0) == 0) return w->get_name().raw().substr(5);
        if (dynamic_cast<EmbarkoFinal*>(w)) return "final";
        if (dynamic_cast<HwTest*>(w)) return "hw";
        if (button_labelled(w, "oobe.hw_accel_warning.continue_btn")) return "accel-warning";
        if (button_labelled(w, "oobe.vm_warning.continue_btn")) return "vm-warning";
        if (dynamic_cast<Gtk::Viewport*>(w)) return "video";
        return "other";
    }
};

TEST_F(Shell, StageChoice) {
    struct Row {
        const char* state;
        bool accel, vm;
        std::string shown;
        int accel_calls, vm_calls;
        std::vector<std::string> classes;
    };
    // A mark counts by its truth and not by being there: 0 and "" are unset, while "no", [0], an
    // object with a null member and 2.5 are set. The setup pages' mark has no effect until the
    // hardware mark is set. Once it is, neither check runs, even with acceleration missing and a
    // virtual machine present. The rows that show "" are in the introduction, before its player is
    // made.
    const std::vector<Row> rows = {
        {nullptr, false, true, "accel-warning", 1, 0, {}},
        {nullptr, true, true, "vm-warning", 1, 1, {}},
        {nullptr, true, false, "hw", 1, 1, {}},
        {"{}", true, false, "hw", 1, 1, {}},
        {"{\"oobe_done\": true}", true, false, "hw", 1, 1, {}},
        {"{\"hw_test_done\": false, \"oobe_pages_done\": true}", true, false, "hw", 1, 1, {}},
        {"{\"hw_test_done\": 0}", false, false, "accel-warning", 1, 0, {}},
        {"{\"hw_test_done\": true}", false, true, "", 0, 0, {"intrologo_0"}},
        {"{\"hw_test_done\": \"no\", \"oobe_pages_done\": \"\"}", false, true, "", 0, 0, {"intrologo_0"}},
        {"{\"hw_test_done\": [0], \"oobe_pages_done\": {\"a\": null}}", false, true, "final", 0, 0, {}},
        {"{\"hw_test_done\": true, \"oobe_pages_done\": 2.5}", false, true, "final", 0, 0, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.state ? r.state : "(no file)");
        fs::remove_all(home / ".config");
        accel = r.accel;
        vm = r.vm;
        accel_calls = vm_calls = 0;
        auto app = start(r.state);
        EXPECT_TRUE(app->window->get_visible());
        EXPECT_EQ(app->window->get_title(), "com.talvex.corvane.pellum.embarkoutil");
        EXPECT_EQ(shown(*app), r.shown);
        EXPECT_EQ(accel_calls, r.accel_calls);
        // A missing graphics card stops the choice at its warning, so the second check has not
        // been asked yet.
        EXPECT_EQ(vm_calls, r.vm_calls);
        EXPECT_EQ(bg_classes(app->window), r.classes);
    }
    EXPECT_TRUE(exits.empty());
}

// Each text is valid JSON but no object. Loading it does not throw; making the controller does,
// before either check is asked, and the file keeps its content.
TEST_F(Shell, RecordThatIsNoObjectEndsTheStartOnceTheWindowIsMade) {
    for (const char* state : {"[]", "[true]", "\"hw_test_done\"", "null", "1"}) {
        SCOPED_TRACE(state);
        write_text(state_path(), state);
        load_state_file();
        EXPECT_THROW(EmbarkoUtility app(stages()), std::runtime_error);
        EXPECT_EQ(read_text(state_path()), state);
    }
    EXPECT_EQ(accel_calls, 0);
}

TEST_F(Shell, MissingWindowDescriptionStylesheetOrWindowEndsTheStart) {
    fs::rename(cwd / "ui/app.css", cwd / "ui/app.css.off");
    EXPECT_ANY_THROW(start());
    // Puts the stylesheet back before the window description goes, so that one piece is missing at
    // a time.
    fs::rename(cwd / "ui/app.css.off", cwd / "ui/app.css");
    fs::rename(cwd / "ui/app.glade", cwd / "ui/app.glade.off");
    EXPECT_ANY_THROW(start());
    // A description that loads and has the dialogs box but no window, so the failure comes from
    // the lookup and not from reading the file.
    write_text(cwd / "ui/app.glade", "<interface><object class=\"GtkBox\" id=\"embarkoutil_dialogs\"/></interface>");
    EXPECT_ANY_THROW(start());
    EXPECT_EQ(hw_made, 0);
}

TEST_F(Shell, MainWindowRefusesToClose) {
    auto app = start("{\"hw_test_done\": 1, \"oobe_pages_done\": 1}");
    for (int i = 0; i < 3; ++i) {
        // close() only queues the request, so the loop has to run for the window to receive it and
        // refuse.
        app->window->close();
        iterate_for(100ms);
    }
    EXPECT_TRUE(app->window->get_visible());
    EXPECT_EQ(shown(*app), "final");
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(read_text(state_path()), "{\"hw_test_done\": 1, \"oobe_pages_done\": 1}");
}

TEST_F(Shell, HardwareCheckEndLeadsThroughTheIntroductionToTheSetupPages) {
    // No video in the working directory: the player reports its error and
    // the introduction still hands over.
    auto app = start();
    ASSERT_EQ(shown(*app), "hw");
    EXPECT_EQ(app->hw_test, hw_page);
    testing::internal::CaptureStdout();
    // Destroying the page is the signal that the check has ended. The background changes within
    // this call, while the box stays empty until the pause before the video is over.
    shell::destroy_widget(*hw_page);
    EXPECT_EQ(bg_classes(app->window), std::vector<std::string>{"intrologo_0"});
    EXPECT_EQ(shown(*app), "");
    ASSERT_TRUE(iterate_until([&] { return shown(*app) == "video"; }, 3s));
    ASSERT_TRUE(iterate_until([&] { return oobe_made > 0; }, 15s));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Hata: ", 0), 0u) << out;
    EXPECT_EQ(shown(*app), "oobe");
    EXPECT_EQ(given_window, app->window);
    auto classes = bg_classes(app->window);
    EXPECT_TRUE(std::find(classes.begin(), classes.end(), "corvane4") != classes.end());
    // The class change 3 s after the player was made comes whether or not the
    // video ended before it.
    ASSERT_TRUE(iterate_until([&] { return bg_classes(app->window).size() == 3; }, 4s));
    // Time for a second hand-over to show itself, since the player's error and later timers could
    // each ask for one.
    iterate_for(200ms);
    EXPECT_EQ(oobe_made, 1);
    EXPECT_EQ(shown(*app), "oobe");
}

TEST_F(Shell, RepeatedEndReportsFadeAndHandOverOnceTogetherWithTheLastBackground) {
    auto app = start("{\"hw_test_done\": true}");
    ASSERT_TRUE(iterate_until([&] { return app->intro_vid != nullptr; }, 3s));
    // A copy of the callback, so the test can still call it after the player is gone.
    std::function<void()> report = app->intro_vid->eos_func;
    ASSERT_TRUE(report);
    testing::internal::CaptureStdout();  // the player's own error line (no video here)
    // Two reports in a row, the second while the first one's fade is under way; it must not start
    // another.
    report();
    report();
    bool last_background = iterate_until(
        [&] {
            auto c = bg_classes(app->window);
            return std::find(c.begin(), c.end(), "corvane4") != c.end();
        },
        20s);  // the fade redraws the window each tick: slow on a loaded machine
    // The next stage comes with the last background, not a second after it.
    std::string shown_then = shown(*app);
    // A late report, after the hand-over. The wait that follows is long enough for a second fade
    // to end in a second set of pages.
    report();
    iterate_for(2500ms);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(last_background);
    EXPECT_EQ(shown_then, "oobe");
    EXPECT_EQ(oobe_made, 1);
    EXPECT_EQ(shown(*app), "oobe");
    // The pointer must be cleared along with the widget, or a late report would reach a destroyed
    // container.
    EXPECT_EQ(app->intro_vid_container, nullptr);
}

TEST_F(Shell, GraphicsWarningContinueGoesToTheHardwareCheckThenTheIntroduction) {
    accel = false;
    auto app = start();
    ASSERT_EQ(shown(*app), "accel-warning");
    button_labelled(app->dialogs, "oobe.hw_accel_warning.continue_btn")->clicked();
    // The graphics check is not repeated on continuing; the machine check, put off at the start,
    // runs now and finds nothing.
    EXPECT_EQ(vm_calls, 1);
    EXPECT_EQ(shown(*app), "hw");
    shell::destroy_widget(*hw_page);
    EXPECT_EQ(bg_classes(app->window), std::vector<std::string>{"intrologo_0"});
}

TEST_F(Shell, BothWarningsThenTheHardwareCheckSkipTheIntroduction) {
    for (const char* state : {"{\"x\": 1}", "{\"oobe_pages_done\": true}"}) {
        SCOPED_TRACE(state);
        accel = false;
        vm = true;
        oobe_made = 0;
        auto app = start(state);
        ASSERT_EQ(shown(*app), "accel-warning");
        EXPECT_EQ(vm_calls, 0);  // not at start when acceleration is missing
        button_labelled(app->dialogs, "oobe.hw_accel_warning.continue_btn")->clicked();
        EXPECT_EQ(shown(*app), "vm-warning");
        button_labelled(app->dialogs, "oobe.vm_warning.continue_btn")->clicked();
        EXPECT_EQ(vm_calls, 1);
        EXPECT_EQ(shown(*app), "hw");
        shell::destroy_widget(*hw_page);
        // After both warnings the last background is set at once, with neither of the
        // introduction's classes before it.
        EXPECT_EQ(bg_classes(app->window), std::vector<std::string>{"corvane4"});
        // The record decides what follows the hardware check: with the pages' mark already set the
        // final page comes, without it the setup pages.
        bool pages_done = std::string(state).find("oobe_pages_done") != std::string::npos;
        EXPECT_EQ(shown(*app), pages_done ? "final" : "oobe");
        iterate_for(1500ms);  // no introduction follows
        EXPECT_EQ(bg_classes(app->window), std::vector<std::string>{"corvane4"});
        // The count must begin at zero for the next record, which expects none at the start and
        // one after the first warning.
        vm_calls = 0;
        fs::remove_all(home / ".config");
    }
}

TEST_F(Shell, WarningScreenLayout) {
    vm = true;
    auto app = start();
    auto kids = children(app->dialogs);
    ASSERT_EQ(kids.size(), 1u);
    auto* box = dynamic_cast<Gtk::Box*>(kids[0]);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->get_spacing(), 24);
    EXPECT_EQ(box->get_margin_top(), 100);
    auto parts = box->get_children();
    // Icon (when the theme has it), title, description, buttons.
    ASSERT_GE(parts.size(), 3u);
    // Counted from the end, because the icon in front may be missing: the description is the last
    // part but one with three parts as well as with four.
    auto* desc = dynamic_cast<Gtk::Label*>(parts[parts.size() - 2]);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->get_text(), "oobe.vm_warning.desc");
    EXPECT_EQ(desc->get_max_width_chars(), 60);
    EXPECT_EQ(desc->get_justify(), Gtk::JUSTIFY_CENTER);
    std::vector<Gtk::Button*> buttons;
    collect_buttons(parts.back(), buttons);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->get_label(), "oobe.vm_warning.shutdown_btn");
    EXPECT_TRUE(buttons[0]->get_style_context()->has_class("destructive-action"));
    EXPECT_EQ(buttons[1]->get_label(), "oobe.vm_warning.continue_btn");
}

TEST_F(Shell, WarningScreenWithoutItsIconStartsWithTheTitle) {
    // An icon theme whose two icons cannot be loaded (GTK's own built-in
    // icons would stand in for missing ones).
    TempDir icons;
    write_text(icons / "broken/index.theme",
               "[Icon Theme]\nName=broken\nDirectories=96x96/status\n\n[96x96/status]\nSize=96\nType=Fixed\n");
    for (const char* name : {"dialog-error", "dialog-warning"})
        write_text(icons / ("broken/96x96/status/" + std::string(name) + ".png"), "not a picture");
    // The icon theme and its settings belong to the whole process, so the old values are kept here
    // and put back at the end for the tests that follow.
    auto theme = Gtk::IconTheme::get_default();
    auto old_path = theme->get_search_path();
    auto settings = Gtk::Settings::get_default();
    Glib::ustring old_theme = settings->property_gtk_icon_theme_name().get_value();
    theme->set_search_path({icons.path()});
    settings->property_gtk_icon_theme_name() = "broken";
    struct Case {
        bool accel, vm;
        const char* title;
        const char* line;
    };
    const std::vector<Case> cases = {
        {false, false, "oobe.hw_accel_warning.title", "Could not load error icon: "},
        {true, true, "oobe.vm_warning.title", "Could not load warning icon: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        accel = c.accel;
        vm = c.vm;
        testing::internal::CaptureStdout();
        auto app = start();
        std::string out = testing::internal::GetCapturedStdout();
        auto kids = children(app->dialogs);
        ASSERT_EQ(kids.size(), 1u);
        auto parts = dynamic_cast<Gtk::Box*>(kids[0])->get_children();
        ASSERT_EQ(parts.size(), 3u);
        auto* title = dynamic_cast<Gtk::Label*>(parts[0]);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->get_text(), c.title);
        EXPECT_EQ(title->get_justify(), Gtk::JUSTIFY_CENTER);
        // One line per build, the error's text after the prefix.
        EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
        // The added 1 is for the newline: longer than prefix and newline together means that there
        // is some error text between them.
        EXPECT_GT(out.size(), std::string(c.line).size() + 1);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
    settings->property_gtk_icon_theme_name() = old_theme;
    theme->set_search_path(old_path);
}

TEST_F(Shell, ShutdownButton) {
    struct Case {
        const char* name;
        int rc;  // -1: no systemctl on PATH
        std::string out;
        std::vector<int> exits;
    };
    const std::vector<Case> cases = {
        {"power-off accepted", 0, "", {}},
        {"power-off refused", 1, "Error shutting down: Command '['systemctl', 'poweroff']' returned non-zero exit status 1.\n", {1}},
        {"no systemctl", -1, "Error shutting down: [Errno 2] No such file or directory: 'systemctl'\n", {1}},
    };
    for (const auto& c : cases) {
        // Both warning screens have a shutdown button, so each outcome is tried on both. The
        // graphics screen comes up although vm is true, since acceleration is checked first.
        for (bool accel_screen : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (accel_screen ? " (graphics)" : " (vm)"));
            exits.clear();
            accel = !accel_screen;
            vm = true;
            std::string old_path = std::getenv("PATH");
            if (c.rc < 0) {
                stubs.remove("systemctl");
                ::setenv("PATH", stubs.path().c_str(), 1);
            } else {
                stubs.answer("systemctl", "", c.rc);
            }
            auto app = start();
            testing::internal::CaptureStdout();
            button_labelled(app->dialogs, accel_screen ? "oobe.hw_accel_warning.shutdown_btn" : "oobe.vm_warning.shutdown_btn")
                ->clicked();
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
            ::setenv("PATH", old_path.c_str(), 1);
            EXPECT_EQ(exits, c.exits);
            // The warning stays up in all three outcomes, and no record is written, so the next
            // start would show it again.
            EXPECT_EQ(shown(*app), accel_screen ? "accel-warning" : "vm-warning");
            EXPECT_FALSE(exists(state_path()));
        }
    }
    auto calls = stubs.calls_of("systemctl");
    ASSERT_EQ(calls.size(), 4u);
    for (const auto& call : calls) EXPECT_EQ(call, (std::vector<std::string>{"systemctl", "poweroff"}));
}

TEST_F(Shell, SetupPagesCompletionRecordsAndEnds) {
    auto app = start("{\"hw_test_done\": true, \"keep\": [1, 2]}");
    // Goes straight to the pages, without waiting for the introduction.
    app->ShowOOBEPages();
    ASSERT_TRUE(on_complete);
    testing::internal::CaptureStdout();
    on_complete();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OOBE completed successfully!\n");
    EXPECT_EQ(exits, std::vector<int>{0});
    // Keys the wizard does not know survive, in their old order, and the two new marks are added
    // behind them.
    EXPECT_EQ(read_text(state_path()),
              "{\n    \"hw_test_done\": true,\n    \"keep\": [\n        1,\n        2\n    ],\n"
              "    \"oobe_pages_done\": true,\n    \"oobe_done\": true\n}");
}

TEST_F(Shell, FailedCompletionWriteStaysAndRetries) {
    auto app = start("{\"hw_test_done\": true}");
    app->ShowOOBEPages();
    fs::remove_all(home / ".config/Talvex");
    // A regular file where the folder belongs makes the write fail even for root, which permission
    // bits would not.
    write_text(home / ".config/Talvex", "in the way");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    on_complete();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(err.find(".config/Talvex"), std::string::npos) << err;
    EXPECT_TRUE(exits.empty());
    // The marks are already set in memory although the file could not be written, so a second
    // completion has only the writing left to do.
    EXPECT_TRUE(pellum::is_set(CONFIG, "oobe_pages_done") && pellum::is_set(CONFIG, "oobe_done"));
    fs::remove(home / ".config/Talvex");
    testing::internal::CaptureStdout();
    on_complete();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OOBE completed successfully!\n");
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(read_text(state_path()),
              "{\n    \"hw_test_done\": true,\n    \"oobe_pages_done\": true,\n    \"oobe_done\": true\n}");
}

TEST_F(Shell, FinalPageButtonRecordsAndEndsEvenWhenTheWriteFails) {
    for (bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "blocked" : "writable");
        exits.clear();
        fs::remove_all(home / ".config");
        auto app = start("{\"hw_test_done\": true, \"zz\": null, \"oobe_pages_done\": \"y\"}");
        auto* page = dynamic_cast<EmbarkoFinal*>(children(app->dialogs).at(0));
        ASSERT_NE(page, nullptr);
        auto parts = page->get_children();
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(dynamic_cast<Gtk::Label*>(parts[0])->get_text(), "oobe.final.title");
        EXPECT_EQ(dynamic_cast<Gtk::Label*>(parts[1])->get_justify(), Gtk::JUSTIFY_CENTER);
        // The button is a member of the page, so the test can press it without searching for its
        // label.
        EXPECT_EQ(parts[2], &page->button);
        // Blocked only now, because the controller needed the record to choose this page.
        if (blocked) {
            fs::remove_all(home / ".config/Talvex");
            write_text(home / ".config/Talvex", "");
        }
        testing::internal::CaptureStdout();
        page->button.clicked();
        std::string out = testing::internal::GetCapturedStdout();
        // The last page ends with status 0 even when nothing was saved, unlike the setup pages,
        // which stay open for another try.
        EXPECT_EQ(exits, std::vector<int>{0});
        if (blocked) {
            EXPECT_EQ(out.rfind("Error saving config: ", 0), 0u) << out;
            EXPECT_EQ(read_text(home / ".config/Talvex"), "");
        } else {
            EXPECT_EQ(out, "OOBE marked as complete\n");
            EXPECT_EQ(read_text(state_path()),
                      "{\n    \"hw_test_done\": true,\n    \"zz\": null,\n    \"oobe_pages_done\": \"y\",\n"
                      "    \"oobe_done\": true\n}");
        }
    }
}

// Finish while a theme run is under way and a choice waits (a settings
// service that takes 2 s): the record and the end wait for both, the loop
// goes on meanwhile, and a second press starts nothing.
TEST_F(Shell, FinalPageFinishWaitsForTheThemeRunsWithoutHoldingTheLoop) {
    // Notes the fourth argument, the value being set, once its two seconds are over, so the file
    // lists finished runs in the order they ended.
    stubs.script("gsettings", "sleep 2\nprintf '%s\\n' \"$4\" >>\"$dir/gsettings.ended\"\n");
    const std::string ended = stubs.path() + "/gsettings.ended";
    auto app = start("{\"hw_test_done\": true, \"oobe_pages_done\": true}");
    auto* page = dynamic_cast<EmbarkoFinal*>(children(app->dialogs).at(0));
    ASSERT_NE(page, nullptr);
    shell::DesktopTheme::get().set(true);
    ASSERT_TRUE(iterate_until([&] { return stubs.calls_of("gsettings").size() == 1; }));  // dark under way
    // The first run has started but not ended, so this choice has to wait for its turn.
    shell::DesktopTheme::get().set(false);
    const auto t0 = std::chrono::steady_clock::now();
    page->button.clicked();
    page->button.clicked();
    // The two runs take about four seconds together; returning in under one shows that the press
    // did not wait for them.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_TRUE(exits.empty());
    EXPECT_FALSE(page->button.get_sensitive());
    ASSERT_TRUE(iterate_until([&] { return !exits.empty(); }, 20s));
    EXPECT_EQ(exits, std::vector<int>{0});
    // Both runs had finished by the time the process end was asked for, the waiting choice last,
    // so the light theme is what remains.
    EXPECT_EQ(read_text(ended), "Pellum-Dark\nPellum\n");
    EXPECT_EQ(read_text(state_path()), "{\n    \"hw_test_done\": true,\n    \"oobe_pages_done\": true,\n    \"oobe_done\": true\n}");
    iterate_for(200ms);
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(Shell, StandInHardwareCheckRecordsBeforeItHandsOver) {
    real_hw_test = true;
    auto app = start();
    ASSERT_EQ(shown(*app), "hw");
    auto* page = dynamic_cast<HwTest*>(hw_page);
    EXPECT_EQ(page->get_spacing(), 16);
    // The record has to be written before the page goes, because the page's end sends the
    // controller on to the next stage.
    page->FinalizeTest();
    EXPECT_EQ(read_text(state_path()), "{\n    \"hw_test_done\": true\n}");
    EXPECT_EQ(app->hw_test, nullptr);
    EXPECT_EQ(bg_classes(app->window), std::vector<std::string>{"intrologo_0"});
}

TEST_F(Shell, StandInHardwareCheckStaysWhenItCannotRecord) {
    real_hw_test = true;
    // Put in place before the start: no record can be read, so the hardware check comes up, and
    // none can be written when it ends.
    write_text(home / ".config/Talvex", "");
    auto app = start();
    testing::internal::CaptureStderr();
    dynamic_cast<HwTest*>(hw_page)->FinalizeTest();
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(shown(*app), "hw");
    EXPECT_TRUE(bg_classes(app->window).empty());
}

TEST_F(Shell, IntroductionPlaysTheVideoToItsEndThenTheFinalPage) {
    with_video();
    auto app = start("{\"hw_test_done\": true}");
    testing::internal::CaptureStdout();
    // The pages get done meanwhile (as after a hardware check that ended on them).
    CONFIG["oobe_pages_done"] = true;
    ASSERT_TRUE(iterate_until([&] { return shown(*app) == "final"; }, 25s));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Video sona erdi\n");
    EXPECT_EQ(oobe_made, 0);
    EXPECT_EQ(bg_classes(app->window), (std::vector<std::string>{"corvane4", "intrologo_0", "intrologo_1"}));
}

TEST_F(Shell, VideoLongerThanTheFallBackEndsByItWhichStopsThePlayer) {
    // A 45-second video: no end is reported in time, so the 30-second
    // fall-back ends the introduction and silences the player.
    ASSERT_NO_FATAL_FAILURE(make_picture_only_video(cwd / "ui/assets/introvid.mp4", 45, 1));
    auto app = start("{\"hw_test_done\": true}");
    auto started = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    bool playing = iterate_until([&] { return app->intro_vid != nullptr; }, 3s);
    bool handed_over = iterate_until([&] { return oobe_made > 0; }, 40s);
    auto took = std::chrono::steady_clock::now() - started;
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(playing && handed_over);
    // No output means that the player reported neither an end nor an error, so the hand-over came
    // from the timer.
    EXPECT_EQ(out, "");
    EXPECT_GT(took, 31s);  // 1 s pause, 30 s fall-back, the fade-out and 1 s
    EXPECT_EQ(shown(*app), "oobe");
    GstState state;
    // A time-out of 0 asks for the present state without waiting for a change to complete.
    gst_element_get_state(app->intro_vid->pipeline.get(), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
}

// Searches nested bins too, so an element inside the sink's own bin is found. The lookup hands out
// a new reference, which has to be given back.
bool pipeline_has(EmbedBasicVideoPlayer& player, const char* name) {
    GstElement* e = gst_bin_get_by_name(GST_BIN(player.pipeline.get()), name);
    if (e) gst_object_unref(e);
    return e != nullptr;
}

TEST_F(Shell, GStreamerGetsReadyOnAWorkerWhileTheFirstScreenIsUp) {
    // GStreamer starts once per process, so this can be seen only when no earlier test in the same
    // run has started it.
    if (shell::gstreamer_started()) GTEST_SKIP() << "needs a process in which GStreamer has not started";
    with_video();
    // The final page plays no video: nothing is started for it.
    start("{\"hw_test_done\": true, \"oobe_pages_done\": true}").reset();
    EXPECT_FALSE(shell::gstreamer_started());

    std::unique_ptr<EmbarkoUtility> app;
    // In place before the controller is made, so that the worker's gst_init meets the held
    // registry. Being declared after app, it is also destroyed first if the test leaves early.
    HeldRegistry registry;
    fs::remove_all(home / ".config");
    app = start();
    ASSERT_EQ(shown(*app), "hw");
    // gst_init is under way, held at its registry, while the hardware check
    // is on screen and the main loop runs.
    ASSERT_TRUE(registry.wait_for_reader(30s));
    iterate_for(100ms);
    EXPECT_EQ(shown(*app), "hw");
    registry.release();
    shell::destroy_widget(*hw_page);
    // The video takes the result and plays.
    ASSERT_TRUE(iterate_until([&] { return app->intro_vid != nullptr; }, 60s));
    EXPECT_TRUE(gst_is_initialized());
    ASSERT_NE(app->intro_vid->pipeline, nullptr);
    EXPECT_TRUE(pipeline_has(*app->intro_vid, "decoder"));
}

TEST_F(Shell, PastTheVideoThePagesWaitForGStreamerBeforeTheyChangeTheEnvironment) {
    if (shell::gstreamer_started()) GTEST_SKIP() << "needs a process in which GStreamer has not started";
    std::unique_ptr<EmbarkoUtility> app;
    HeldRegistry registry;
    vm = true;
    // Starts as true, so the test also fails if the pages are never made.
    bool held_when_made = true;
    // Atomic because the releasing thread writes it while the main thread reads it.
    std::atomic<bool> held{true};
    ShellStages s = stages();
    auto make_pages = s.oobe_pages;
    s.oobe_pages = [&, make_pages](std::function<void()> cb, Gtk::Window& w) {
        held_when_made = held;
        return make_pages(std::move(cb), w);
    };
    app = start(nullptr, std::move(s));
    ASSERT_EQ(shown(*app), "vm-warning");
    button_labelled(app->dialogs, "oobe.vm_warning.continue_btn")->clicked();
    ASSERT_EQ(shown(*app), "hw");
    // gst_init is still held when the check ends straight into the pages
    // (the page container switches the language with setenv).
    ASSERT_TRUE(registry.wait_for_reader(30s));
    // The release has to come from another thread: the main thread is expected to be blocked
    // inside destroy_widget() below, waiting for GStreamer.
    std::thread releaser([&] {
        std::this_thread::sleep_for(500ms);
        // Cleared before the release. The other way round, the main thread could go on and make
        // the pages while the flag still said held.
        held = false;
        registry.release();
    });
    shell::destroy_widget(*hw_page);
    releaser.join();
    EXPECT_EQ(shown(*app), "oobe");
    EXPECT_FALSE(held_when_made);
}

TEST_F(Shell, SoftwareRendererSendsTheVideoThroughGtksink) {
    using Choice = EmbedBasicVideoPlayer::SinkChoice;
    struct Row {
        const char* name;
        std::optional<std::string> glxinfo;  // what the graphics check read
        std::string gl;                      // what GTK's GL reports
        Choice choice;
        int gl_asked;
    };
    // A line from glxinfo settles the choice, and GTK is then not asked, even where its answer
    // would differ, as in the second row. Without that line GTK's own GL decides, and an empty
    // answer counts as no sign of software, so the GL sink is tried first.
    const std::vector<Row> rows = {
        {"glxinfo named llvmpipe", "opengl renderer string: llvmpipe (llvm 15.0.6, 256 bits)", "", Choice::plain_first, 0},
        {"glxinfo named a card; GTK is not asked", "opengl renderer string: mesa intel(r) uhd graphics 620 (kbl gt2)",
         "llvmpipe (LLVM 15.0.6, 256 bits)", Choice::gl_first, 0},
        {"no glxinfo, GTK's GL is software", std::nullopt, "Software Rasterizer", Choice::plain_first, 1},
        {"no glxinfo, GTK's GL is a card", std::nullopt, "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6)",
         Choice::gl_first, 1},
        {"no glxinfo, no GL at all", std::nullopt, "", Choice::gl_first, 1},
    };
    with_video();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        int gl_asked = 0;
        ShellStages s = stages();
        // These functions refer to variables of this round of the loop; the controller is declared
        // after them and so is destroyed before they go.
        s.glxinfo_renderer = [&] { return r.glxinfo; };
        s.gl_renderer = [&] {
            ++gl_asked;
            return r.gl;
        };
        auto app = start("{\"hw_test_done\": true}", std::move(s));
        // Already settled when the controller has been made, before there is a player; the two
        // checks further down then look at what was really built into the pipeline.
        EXPECT_EQ(app->intro_vid_sink, r.choice);
        EXPECT_EQ(gl_asked, r.gl_asked);
        ASSERT_TRUE(iterate_until([&] { return app->intro_vid != nullptr; }, 60s));
        ASSERT_NE(app->intro_vid->pipeline, nullptr);
        EXPECT_EQ(pipeline_has(*app->intro_vid, "gtksink"), r.choice == Choice::plain_first);
        EXPECT_EQ(pipeline_has(*app->intro_vid, "glsinkbin"), r.choice == Choice::gl_first);
    }
}

TEST_F(Shell, UnderXvfbGtksGlIsSoftwareSoTheVideoTakesGtksink) {
    // The wizard as it runs here: no graphics check ran, GTK's GL is Mesa's.
    EXPECT_TRUE(is_software_renderer(shell::gtk_gl_renderer())) << shell::gtk_gl_renderer();
    with_video();
    // Built in a lambda called on the spot: the usual test pages, but the real renderer functions
    // in place of the fixed answers used above.
    auto app = start("{\"hw_test_done\": true}", [this] {
        ShellStages s = stages();
        s.glxinfo_renderer = ::glxinfo_renderer;
        s.gl_renderer = shell::gtk_gl_renderer;
        return s;
    }());
    ASSERT_TRUE(iterate_until([&] { return app->intro_vid != nullptr; }, 60s));
    EXPECT_TRUE(pipeline_has(*app->intro_vid, "gtksink"));
    EXPECT_FALSE(pipeline_has(*app->intro_vid, "glsinkbin"));
}

}  // namespace

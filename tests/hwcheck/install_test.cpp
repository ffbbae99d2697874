// The driver path: the validated line in the embedded terminal (stand-in
// sudo), the status line, and the restart countdown ending in exactly one
// systemctl reboot (stand-in).
#include <gtest/gtest.h>

#include <gtkmm/button.h>
#include <gtkmm/progressbar.h>

#include "hwcheck/hw_test.hpp"
#include "page_env.hpp"
#include "shell/embedded_terminal.hpp"
#include "shell/gtk_util.hpp"
#include "shell/state_file.hpp"

using namespace hwtest;
using namespace std::chrono_literals;
using json = pellum::ordered_json;
using Calls = std::vector<std::vector<std::string>>;
using pellum::test::exists;
using pellum::test::read_text;

namespace {

// One entry of the driver report, marked as not installed, so the page has a package to install
// unless the name is empty. Tests that need another shape change the returned object.
json driver(const std::string& name) {
    return json{{"vendor", "nvidia"}, {"model", "NVIDIA GPU"}, {"recommended_driver", name}, {"is_installed", false},
                {"drivers", {name}},  {"current_driver", "nouveau"}};
}

// Each test gets its own environment and its own count of destroyed pages. The count covers all
// pages a test makes, so a test that loops must reset it between rounds.
class Install : public ::testing::Test {
protected:
    PageEnv env;
    int destroys = 0;

    // Brings a page to its result screen with a hand-made report in place of a real check, so only
    // the driver entries differ between tests. CONFIG is emptied first, and the destroy handler is
    // connected before the page can end itself.
    HwTest& result_screen(const json& drivers) {
        CONFIG = json::object();
        HwTest& page = env.make_page();
        shell::connect_destroy(page, [this] { ++destroys; });
        page.hw_check_report = json{{"disk_report", {{"status", 400}}},
                                    {"battery_report", {{"status", 0}, {"grade", "unknown"}}},
                                    {"driver_report", drivers},
                                    {"summary", json::object()}};
        // Must come after the report is assigned, since the screen is built for the drivers given
        // there.
        page.MakeSection3();
        return page;
    }
    // The handlers have run by the time this returns, because clicked() emits the signal directly.
    // Tests rely on that when they read output or widgets right after a click. A failed ASSERT
    // leaves only this helper, not the calling test.
    static void click(Gtk::Widget* w) {
        ASSERT_NE(w, nullptr);
        dynamic_cast<Gtk::Button*>(w)->clicked();
    }
    // Gives "<gone>" when the label no longer exists. That is not empty, so a wait for a non-empty
    // line ends then too, and the comparison after it fails with a readable value.
    static std::string status_line(HwTest& page) {
        return page.install_status_label ? std::string(page.install_status_label->get_text()) : "<gone>";
    }

    // Follows the restart screen's bar until the restart is asked for:
    // every (fraction, text) the bar showed, in order.
    std::vector<std::pair<int, std::string>> follow_countdown(HwTest& page, size_t reboots) {
        std::vector<std::pair<int, std::string>> seen;
        // The result of the wait is dropped: after a timeout the callers' own checks on the bar
        // states and the systemctl calls fail.
        wait_until(
            [&] {
                // The bar can exist before the countdown has put text on it, and that early state
                // is not recorded.
                if (page.progbar && page.progbar->get_show_text()) {
                    // Tenths as a whole number, rounded by the added half: a fraction stored as
                    // 0.29999 gives 3.49999 and so 3, where plain truncation would give 2.
                    std::pair<int, std::string> now{static_cast<int>(page.progbar->get_fraction() * 10 + 0.5),
                                                    page.progbar->get_text()};
                    // The condition is polled many times per step, so only changes are kept.
                    if (seen.empty() || seen.back() != now) seen.push_back(now);
                }
                // Counts all calls since the test began, not just new ones. The bar is sampled
                // before this check, so the last state before the restart is still recorded.
                return env.stubs.calls_of("systemctl").size() >= reboots;
            },
            30s);
        return seen;
    }
};

TEST_F(Install, TheValidatedLineRunsInTheTerminalThenTheCountdownRestartsOnce) {
    HwTest& page = result_screen(json::array({driver("nvidia-driver")}));
    click(button(page, "oobe.hwtest.install_drivers"));
    // Read before the main loop has run again, so the status line is still the empty "label:" at
    // the end.
    EXPECT_EQ(shown(page), (std::vector<std::string>{"label:oobe.hwtest.installing_drivers",
                                                     "label:oobe.hwtest.password_required", "terminal", "label:"}));
    ASSERT_NE(page.terminal, nullptr);
    int w = 0, h = 0;
    page.terminal->get_size_request(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(640, 360));
    ASSERT_TRUE(wait_until([&] { return status_line(page) == "oobe.hwtest.install_success"; })) << status_line(page);
    EXPECT_EQ(env.stubs.calls_of("sudo"), (Calls{{"sudo", "vesmikd-driver", "install", "nvidia-driver"}}));
    const std::string text = page.terminal->text();
    // The leading newline requires the heading to start a line of its own.
    EXPECT_NE(text.find("\n=== Installing nvidia-driver ==="), std::string::npos) << text;
    EXPECT_NE(text.find("\n=== Installation completed ==="), std::string::npos) << text;

    ASSERT_TRUE(wait_until([&] { return page.restart_btn != nullptr; }, 20s));
    EXPECT_EQ(shown(page), (std::vector<std::string>{"label:oobe.hwtest.restarting", "label:oobe.hwtest.restart_desc",
                                                     "progress", "button:oobe.hwtest.restart_now"}));
    auto seen = follow_countdown(page, 1);
    std::vector<std::pair<int, std::string>> expected;
    // Runs from {0, "countdown[10]"} to {9, "countdown[1]"}: ten states, with no full bar, since
    // the restart is asked for instead of an eleventh.
    for (int i = 10; i >= 1; --i) expected.push_back({10 - i, "countdown[" + std::to_string(i) + "]"});
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(env.stubs.calls_of("systemctl"), (Calls{{"systemctl", "reboot"}}));
    // Keeps the loop running after the restart call, so a timer that was still alive would show up
    // as a second call.
    pellum::test::iterate_for(1500ms);
    EXPECT_EQ(env.stubs.calls_of("systemctl").size(), 1u);
    // The restart road records nothing, and the page stays.
    EXPECT_FALSE(exists(env.state_path()));
    EXPECT_EQ(destroys, 0);
}

TEST_F(Install, AFailedInstallationShowsItsStatusAndStillLeadsToTheRestart) {
    // The first installation fails: the second still runs, and the closing
    // line follows the last one's success.
    env.stubs.script("sudo", "[ \"$3\" = nvidia-driver ] && exit 1\nexit 0\n");
    HwTest& page = result_screen(json::array({driver("nvidia-driver"), driver("firmware-misc-nonfree")}));
    page.hw_check_report["driver_report"][1]["is_installed"] = false;
    click(button(page, "oobe.hwtest.install_drivers"));
    ASSERT_TRUE(wait_until([&] { return !status_line(page).empty(); })) << status_line(page);
    EXPECT_EQ(status_line(page), "oobe.hwtest.install_success");
    EXPECT_EQ(env.stubs.calls_of("sudo"), (Calls{{"sudo", "vesmikd-driver", "install", "nvidia-driver"},
                                                 {"sudo", "vesmikd-driver", "install", "firmware-misc-nonfree"}}));
    const std::string text = page.terminal->text();
    EXPECT_EQ(text.find("=== Installing firmware-misc-nonfree ==="), std::string::npos) << text;

    // Now a last installation that fails: its wait status as the terminal gives it.
    HwTest& second = result_screen(json::array({driver("nvidia-driver")}));
    click(button(second, "oobe.hwtest.install_drivers"));
    ASSERT_TRUE(wait_until([&] { return !status_line(second).empty(); }));
    // A wait status holds the exit code in its second byte, so exit 1 reads as 1 * 256 = 256.
    EXPECT_EQ(status_line(second), "Installation completed with status code: 256");
    ASSERT_TRUE(wait_until([&] { return second.restart_btn != nullptr; }, 20s));
}

TEST_F(Install, NoPackageToInstallGoesStraightToTheRestartScreen) {
    json no_name = driver("");
    no_name.erase("recommended_driver");
    // An empty name and a missing key must both count as nothing to install.
    HwTest& page = result_screen(json::array({driver(""), no_name}));
    page.MakeSection4();
    ASSERT_TRUE(wait_until([&] { return page.restart_btn != nullptr; }, 5s));
    EXPECT_TRUE(env.stubs.calls_of("sudo").empty());
}

TEST_F(Install, ANameOutsideThePackagePatternInstallsNothing) {
    // The first two would run a command if a shell read them unquoted or inside single quotes; the
    // last is harmless to a shell but has a capital letter.
    for (const std::string name : {"x'; reboot; '", "$(reboot)", "Nvidia"}) {
        SCOPED_TRACE(name);
        HwTest& page = result_screen(json::array({driver(name)}));
        testing::internal::CaptureStdout();
        page.MakeSection4();
        ASSERT_TRUE(wait_until([&] { return !status_line(page).empty(); }));
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(status_line(page).rfind("Error: not a valid driver package name: ", 0), 0u) << status_line(page);
        // The check ends as done, without a restart.
        ASSERT_TRUE(wait_until([&] { return destroys == 1; }, 10s));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Error installing drivers: not a valid driver package name: "), std::string::npos) << out;
        EXPECT_EQ(read_text(env.state_path()), "{\n    \"hw_test_done\": true\n}");
        EXPECT_TRUE(env.stubs.calls_of("sudo").empty());
        EXPECT_TRUE(env.stubs.calls_of("reboot").empty());
        EXPECT_TRUE(env.stubs.calls_of("systemctl").empty());
        // Without this reset and the removal of the state file, the next name could pass on what
        // this one left behind.
        destroys = 0;
        std::filesystem::remove(env.state_path());
    }
}

TEST_F(Install, TheShellStartsInHomeOrElseInTmp) {
    env.stubs.script("sudo", "pwd >> \"$PELLUM_STUB_DIR/cwd\"\n");
    HwTest& page = result_screen(json::array({driver("nvidia-driver")}));
    page.MakeSection4();
    ASSERT_TRUE(wait_until([&] { return !status_line(page).empty(); }));
    const std::string home = env.home.path();
    ::unsetenv("HOME");
    HwTest& second = result_screen(json::array({driver("nvidia-driver")}));
    second.MakeSection4();
    ASSERT_TRUE(wait_until([&] { return !status_line(second).empty(); }));
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(read_text(env.stubs.path() + "/cwd"), home + "\n/tmp\n");
}

TEST_F(Install, AShellThatCannotStartEndsTheCheckThreeSecondsLater) {
    HwTest& page = result_screen(json::array({driver("nvidia-driver")}));
    const std::string home = env.home.path();
    // A home that is no folder: the terminal cannot start its shell there.
    pellum::test::write_text(home + "/file", "");
    ::setenv("HOME", (home + "/file").c_str(), 1);
    testing::internal::CaptureStdout();
    page.MakeSection4();
    ASSERT_TRUE(wait_until([&] { return !status_line(page).empty(); }));
    ::setenv("HOME", home.c_str(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status_line(page).rfind("Error: ", 0), 0u);
    EXPECT_GT(status_line(page).size(), 7u);
    // "Error: " is seven characters long, so substr(7) is the bare message, which must appear
    // unchanged in the log.
    EXPECT_NE(out.find("Error spawning terminal: " + status_line(page).substr(7) + "\n"), std::string::npos) << out;
    ASSERT_TRUE(wait_until([&] { return destroys == 1; }, 10s));
    EXPECT_EQ(read_text(env.state_path()), "{\n    \"hw_test_done\": true\n}");
    EXPECT_TRUE(env.stubs.calls_of("sudo").empty());
    EXPECT_TRUE(env.stubs.calls_of("systemctl").empty());
}

TEST_F(Install, RestartNowRestartsAtOnceAndTheCountdownAsksAgain) {
    env.stubs.answer("systemctl", "", 1);
    HwTest& page = result_screen(json::array());
    page.MakeSection5();
    // The bar moves in tenths, so this is first true at 0.2, when the countdown is clearly under
    // way.
    ASSERT_TRUE(wait_until([&] { return page.progbar->get_fraction() > 0.15; }, 10s));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    click(page.restart_btn);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(env.stubs.calls_of("systemctl"), (Calls{{"systemctl", "reboot"}}));
    EXPECT_NE(out.find("Restarting now...\n"), std::string::npos) << out;
    EXPECT_NE(err.find("Command '['systemctl', 'reboot']' returned non-zero exit status 1."), std::string::npos) << err;
    // The failure leaves the screen as it was; the countdown goes on.
    EXPECT_NE(page.restart_btn, nullptr);
    // Two, because the click above already made the first call.
    auto seen = follow_countdown(page, 2);
    ASSERT_FALSE(seen.empty());
    // Only the last state is compared, as the first steps passed before the following began.
    EXPECT_EQ(seen.back(), (std::pair<int, std::string>{9, "countdown[1]"}));
    EXPECT_EQ(env.stubs.calls_of("systemctl"), (Calls{{"systemctl", "reboot"}, {"systemctl", "reboot"}}));
    pellum::test::iterate_for(1500ms);
    EXPECT_EQ(env.stubs.calls_of("systemctl").size(), 2u);
}

TEST_F(Install, ACountdownWhosePageIsGoneRestartsNothing) {
    HwTest& page = result_screen(json::array());
    page.MakeSection5();
    ASSERT_TRUE(wait_until([&] { return page.progbar->get_show_text(); }, 5s));
    shell::destroy_widget(page);
    EXPECT_EQ(destroys, 1);
    // Longer than the whole countdown, so a timer that outlived the page would have asked for the
    // restart by now. The page reference must not be used after the destroy above.
    pellum::test::iterate_for(11500ms);
    EXPECT_TRUE(env.stubs.calls_of("systemctl").empty());
}

}  // namespace

// The whole wizard from outside: bin/EmbarkoUtil started from its data
// folder with a temporary HOME, stand-ins first on PATH, on a private display.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness/harness.hpp"
#include "wizard_process.hpp"

using namespace pellum::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kStandIns = {
    "systemctl", "pkexec", "sudo", "apt-get", "apt", "dpkg", "gsettings", "killall", "reboot", "poweroff",
    "shutdown", "halt", "nmcli", "localectl", "xdg-mime", "xdg-open", "kdeconnect-settings", "pellum-pm-caffeine",
    "vesmikd-report", "vesmikd-driver", "pellum-mimemanager", "light", "rfkill", "wpctl", "pactl", "easyeffects",
    "apt-cache", "locale", "glxinfo", "systemd-detect-virt"};

class Wizard : public ::testing::Test {
protected:
    TempHome home;
    StubDir stubs{kStandIns, true};
    TempDir fixture;

    void SetUp() override {
        stubs.answer("locale", "C\nC.utf8\nPOSIX\nen_US.utf8\n");
        stubs.answer("glxinfo", "OpenGL renderer string: Mesa Intel(R) UHD Graphics 620\n");
        stubs.answer("systemd-detect-virt", "none\n");
    }

    std::string state_path() { return home / ".config/Talvex/firstusersetup.json"; }
    std::string data_dir() { return build_dir() + "/share/pellum/EmbarkoUtil"; }
    std::string program() { return bin_dir() + "/EmbarkoUtil"; }

    // A machine with a graphics card and plain firmware names, laid over
    // the fixed system paths.
    std::vector<std::string> real_machine() {
        fs::create_directories(fixture / "dri");
        write_text(fixture / "dri/card0", "");
        write_text(fixture / "dmi/product_name", "OptiPlex 7070\n");
        write_text(fixture / "dmi/sys_vendor", "Dell Inc.\n");
        return {source_dir() + "/tests/harness/with-mounts", fixture / "dri:/dev/dri", fixture / "dmi:/sys/class/dmi/id", "--"};
    }

    std::unique_ptr<WizardProcess> start(std::vector<std::string> env = {}, std::vector<std::string> prefix = {},
                                         std::string cwd = "", std::string prog = "") {
        env.push_back("HOME=" + home.path());
        return std::make_unique<WizardProcess>(prog.empty() ? program() : prog, cwd.empty() ? data_dir() : cwd, env,
                                               prefix);
    }

    // The hardware check: OK on its introduction, then, once the check has
    // asked the driver tool, the result screen's OK (after the details).
    void pass_hardware_check() {
        press_keys({"Tab", "space"});
        ASSERT_TRUE(iterate_until([&] { return !stubs.calls_of("vesmikd-driver").empty(); }, 20s));
        std::this_thread::sleep_for(1500ms);
        press_keys({"Tab", "Tab", "space"});
    }

    std::vector<std::string> commands_run() {
        std::vector<std::string> out;
        for (auto& c : stubs.calls()) out.push_back(c[0]);
        return out;
    }
    // The same without the lists the first setup pages ask for at start
    // (read-only, and asked whatever stage comes first).
    std::vector<std::vector<std::string>> calls_but_early_lists() {
        std::vector<std::vector<std::string>> out;
        for (auto& c : stubs.calls())
            if (c[0] != "apt-cache" && c[0] != "locale" && c[0] != "localectl") out.push_back(c);
        return out;
    }
};

TEST_F(Wizard, BrokenStateFilesEndTheStartWithStatusOneAndStayUnchanged) {
    const std::string deep = "{\"a\": " + std::string(20000, '[') + std::string(20000, ']') + "}";
    for (const std::string& content : {std::string("[]"), std::string(""), std::string("{\"hw_test_done\": true"),
                                      std::string("{\"a\": 1} {}"), std::string("null"), deep}) {
        SCOPED_TRACE(content.substr(0, 40));
        write_text(state_path(), content);
        auto w = start();
        EXPECT_EQ(w->wait(30s), 1) << w->out() << w->err();
        EXPECT_EQ(read_text(state_path()), content);
        EXPECT_NE(w->err(), "");
    }
    fs::remove(state_path());
    fs::create_directories(state_path());
    auto w = start();
    EXPECT_EQ(w->wait(30s), 1);
    EXPECT_TRUE(commands_run().empty());
    // The reason, once.
    const std::string err = w->err();
    EXPECT_NE(err.find("cannot read '" + state_path() + "': Is a directory\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Is a directory"), err.rfind("Is a directory")) << err;
}

TEST_F(Wizard, MissingPiecesEndTheStartWithStatusOne) {
    // Started from another folder: no ui/, no locales/.
    auto w = start({}, {}, fixture.path());
    EXPECT_EQ(w->wait(30s), 1);
    EXPECT_NE(w->err(), "");

    // Translations there, but no window description or stylesheet.
    fs::copy(data_dir() + "/locales", fixture / "locales", fs::copy_options::recursive);
    fs::create_directories(fixture / "ui");
    fs::copy_file(data_dir() + "/ui/app.glade", fixture / "ui/app.glade");
    w = start({}, {}, fixture.path());
    EXPECT_EQ(w->wait(30s), 1);
    EXPECT_NE(w->err().find("app.css"), std::string::npos) << w->err();

    // The program without the desktop's translation component beside it.
    TempDir lonely;
    fs::create_directories(lonely / "bin");
    fs::copy_file(program(), lonely / "bin/EmbarkoUtil");
    w = start({}, {}, "", lonely / "bin/EmbarkoUtil");
    EXPECT_EQ(w->wait(30s), 1);
    EXPECT_NE(w->err().find("translation component"), std::string::npos) << w->err();
    EXPECT_FALSE(exists(state_path()));
}

TEST_F(Wizard, ForcedSoftwareRenderingWarnsRunsNoCheckAndARefusedPowerOffEndsWithOne) {
    stubs.answer("systemctl", "", 1);
    auto w = start({"_OOBE_TESTING_SOFTWARE=1"});
    ASSERT_TRUE(wait_for_window(20s)) << w->out() << w->err();
    EXPECT_EQ(w->out(), "_OOBE_TESTING_SOFTWARE=1\n");
    EXPECT_TRUE(calls_but_early_lists().empty());
    press_keys({"Tab", "space"});  // the shut-down button comes first
    EXPECT_EQ(w->wait(20s), 1);
    EXPECT_EQ(w->out(),
              "_OOBE_TESTING_SOFTWARE=1\n"
              "Error shutting down: Command '['systemctl', 'poweroff']' returned non-zero exit status 1.\n");
    EXPECT_EQ(calls_but_early_lists(), (std::vector<std::vector<std::string>>{{"systemctl", "poweroff"}}));
    EXPECT_FALSE(exists(state_path()));
}

TEST_F(Wizard, BothWarningsThenTheHardwareCheckGoStraightToTheSetupPages) {
    auto w = start({"_OOBE_TESTING_SOFTWARE=1", "_OOBE_TESTING_VM=1"});
    ASSERT_TRUE(wait_for_window(20s)) << w->err();
    press_keys({"Tab", "Tab", "space"});  // continue past the graphics warning
    ASSERT_TRUE(w->wait_for_output("_OOBE_TESTING_VM=1\n", 10s)) << w->out();
    press_keys({"Tab", "Tab", "space"});  // continue past the virtual-machine warning
    pass_hardware_check();
    ASSERT_TRUE(iterate_until([&] { return exists(state_path()); }, 10s)) << w->out() << w->err();
    EXPECT_EQ(read_text(state_path()), "{\n    \"hw_test_done\": true\n}");
    std::this_thread::sleep_for(4s);
    EXPECT_TRUE(w->running()) << w->err();
    EXPECT_EQ(w->out().find("Video sona erdi"), std::string::npos);
    EXPECT_EQ(w->out().find("Hata: "), std::string::npos);
    EXPECT_EQ(w->out().rfind("_OOBE_TESTING_SOFTWARE=1\n_OOBE_TESTING_VM=1\n", 0), 0u) << w->out();
    for (const auto& c : commands_run()) EXPECT_NE(c, "systemctl");
}

TEST_F(Wizard, FirstStartOnARealMachineRunsTheCheckThenPlaysTheVideo) {
    auto w = start({}, real_machine());
    ASSERT_TRUE(wait_for_window(20s)) << w->out() << w->err();
    // The hardware check's default-application set-up may already be writing.
    EXPECT_EQ(w->out().rfind("Hardware acceleration available: opengl renderer string: mesa intel(r) uhd graphics 620\n"
                             "No VM detected\n",
                             0),
              0u)
        << w->out();
    const auto calls = stubs.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::vector<std::string>>(calls.begin(), calls.begin() + 2),
              (std::vector<std::vector<std::string>>{{"glxinfo", "-B"}, {"systemd-detect-virt"}}));
    // What the first setup pages will show is asked while the check is on screen.
    EXPECT_TRUE(iterate_until(
        [&] {
            return stubs.calls_of("apt-cache").size() == 1 && stubs.calls_of("locale").size() == 1 &&
                   stubs.calls_of("localectl").size() == 2;
        },
        10s));
    pass_hardware_check();
    ASSERT_TRUE(iterate_until([&] { return exists(state_path()); }, 10s)) << w->err();
    EXPECT_EQ(read_text(state_path()), "{\n    \"hw_test_done\": true\n}");
    // The real video through GStreamer, to its end.
    ASSERT_TRUE(w->wait_for_output("Video sona erdi\n", 30s)) << w->out() << w->err();
    EXPECT_EQ(w->out().find("Hata: "), std::string::npos) << w->out();
    std::this_thread::sleep_for(3s);  // fade-out, then the setup pages
    EXPECT_TRUE(w->running()) << w->err();
    // Their build (which sets the theme last) took those answers.
    ASSERT_TRUE(w->wait_for_output("Set GTK theme to: ", 20s)) << w->out();
    EXPECT_EQ(stubs.calls_of("apt-cache").size(), 1u);
    EXPECT_EQ(stubs.calls_of("locale").size(), 1u);
}

TEST_F(Wizard, FinalPageRecordsExactlyAndEndsWithZero) {
    write_text(state_path(), "{\"hw_test_done\": true, \"zeta\": [1, {\"k\": \"\\u00fc\"}], \"oobe_pages_done\": 1}");
    auto w = start();
    ASSERT_TRUE(wait_for_window(20s)) << w->err();
    EXPECT_TRUE(commands_run().empty());  // no check on a finished system
    press_keys({"Tab", "space"});
    EXPECT_EQ(w->wait(20s), 0);
    EXPECT_EQ(w->out(), "OOBE marked as complete\n");
    EXPECT_EQ(read_text(state_path()),
              "{\n    \"hw_test_done\": true,\n    \"zeta\": [\n        1,\n        {\n            \"k\": \"\\u00fc\"\n"
              "        }\n    ],\n    \"oobe_pages_done\": 1,\n    \"oobe_done\": true\n}");
}

TEST_F(Wizard, FinalPageEndsWithZeroWhenTheRecordCannotBeWritten) {
    write_text(state_path(), "{\"hw_test_done\": true, \"oobe_pages_done\": true}");
    auto w = start();
    ASSERT_TRUE(wait_for_window(20s)) << w->err();
    // The settings folder turns into a file while the page shows.
    fs::remove_all(home / ".config/Talvex");
    write_text(home / ".config/Talvex", "x");
    press_keys({"Tab", "space"});
    EXPECT_EQ(w->wait(20s), 0);
    EXPECT_EQ(w->out().rfind("Error saving config: ", 0), 0u) << w->out();
    EXPECT_EQ(read_text(home / ".config/Talvex"), "x");
}

}  // namespace

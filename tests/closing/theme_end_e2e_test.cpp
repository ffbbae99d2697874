// The built wizard ended while the theme is still being set: a settings
// service that takes 2 s, dark chosen, light 0.3 s later, then Next and
// Start. The desktop must be left with light, and no gsettings of the
// wizard may still run once it has ended.
#include <gtest/gtest.h>

#include <thread>

#include "../shell/wizard_process.hpp"
#include "harness/harness.hpp"

using namespace pellum::test;
using namespace std::chrono_literals;

TEST(ThemeAtTheEnd, StartWaitsForTheRunUnderWayAndTheLastChoice) {
    TempHome home;
    StubDir stubs({"systemctl", "pkexec", "sudo", "apt-get", "dpkg", "gsettings", "killall", "reboot", "nmcli",
                   "localectl", "xdg-mime", "xdg-open", "kdeconnect-settings", "pellum-pm-caffeine", "apt-cache", "locale",
                   "glxinfo", "systemd-detect-virt"},
                  true);
    stubs.answer("locale", "C\nC.utf8\nPOSIX\nen_US.utf8\n");
    stubs.answer("localectl", "us\n");
    // Each end is told in a file of its own, so a run still going on shows.
    stubs.script("gsettings", "sleep 2\nprintf '%s\\n' \"$4\" >>\"$dir/gsettings.ended\"\n");
    const std::string ended = stubs.path() + "/gsettings.ended";
    write_text(home / ".config/Talvex/firstusersetup.json", "{\n    \"hw_test_done\": true\n}");
    TempDir work;
    write_text(work / "script",
               "list\nwait 600\nrow\nwait 900\nclick Next\nsee Choose your keyboard layout\nwait 600\nclick Next\n"
               "see Connect to the Internet\nwait 600\nclick Skip\nsee Your privacy\nwait 600\nclick I understand\n"
               "see Sign in to Orbisk\nwait 600\nclick Skip\nsee Connect your phone\nwait 600\nclick Skip\n"
               "see Choose your look\nwait 600\nswitch\nwait 300\nswitch\nclick Next\nsee Welcome to Corvane\n"
               "wait 400\nclick Start\n");
    WizardProcess w(bin_dir() + "/EmbarkoUtil", build_dir() + "/share/pellum/EmbarkoUtil",
                    {"HOME=" + home.path(), "LANG=en_US.UTF-8",
                     "GTK_MODULES=" + build_dir() + "/bench/lib/libpellum-flow-driver.so",
                     "PELLUM_FLOW_SCRIPT=" + work / "script", "PELLUM_FLOW_REPORT=" + work / "report"});
    ASSERT_EQ(w.wait(90s), 0) << w.out() << w.err() << read_text(work / "report");
    // Read at once: what had ended when the wizard did.
    const std::string at_end = exists(ended) ? read_text(ended) : "";
    const auto calls = stubs.calls_of("gsettings");
    ASSERT_EQ(calls.size(), 3u) << at_end;
    EXPECT_EQ(calls[1].back(), "Pellum-Dark");
    EXPECT_EQ(calls[2].back(), "Pellum");
    EXPECT_EQ(at_end, "Pellum\nPellum-Dark\nPellum\n");
    // Nothing of ours ends later.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(read_text(ended), at_end);
    EXPECT_EQ(stubs.calls_of("gsettings").size(), 3u);
    const std::string out = w.out();
    EXPECT_NE(out.find("Set GTK theme to: Pellum-Dark\nSet GTK theme to: Pellum\n"), std::string::npos) << out;
    EXPECT_EQ(read_text(home / ".config/Talvex/firstusersetup.json"),
              "{\n    \"hw_test_done\": true,\n    \"oobe_pages_done\": true,\n    \"oobe_done\": true\n}");
}

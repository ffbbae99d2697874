// The whole first start from an empty HOME, the built wizard driven from
// inside by the page-flow driver (GTK_MODULES) as a user clicks through it:
// the welcome page's Start records all three stages and ends with 0.
#include <gtest/gtest.h>

#include "../shell/wizard_process.hpp"
#include "harness/harness.hpp"

using namespace pellum::test;
using namespace std::chrono_literals;

TEST(FirstStart, FromAnEmptyHomeToTheWelcomePagesStart) {
    TempHome home;
    StubDir stubs({"systemctl", "pkexec", "sudo", "apt-get", "dpkg", "gsettings", "killall", "reboot", "nmcli",
                   "localectl", "xdg-mime", "xdg-open", "kdeconnect-settings", "pellum-pm-caffeine", "vesmikd-report",
                   "vesmikd-driver", "pellum-mimemanager", "apt-cache", "locale", "glxinfo", "systemd-detect-virt"},
                  true);
    stubs.answer("locale", "C\nC.utf8\nPOSIX\nen_US.utf8\n");
    // The layout lists from the system's xkb data, as localectl gives them.
    stubs.script("localectl", R"(lst=/usr/share/X11/xkb/rules/base.lst
case "${1:-}" in
  list-x11-keymap-layouts) awk '/^! /{s=$2; next} s=="layout" && NF {print $1}' "$lst" | sort ;;
  list-x11-keymap-variants) awk -v l="${2:-}" '/^! /{s=$2; next} s=="variant" && NF && $2==l":" {print $1}' "$lst" | sort ;;
esac)");
    TempDir work;
    // Both warnings, then the hardware check; in a virtual machine the pages
    // come straight after it. Offline: the network page is skipped.
    // Each action waits for its page and for the slide that brings it.
    write_text(work / "script",
               "click Continue Anyway\nclick Continue Anyway\nclick OK\nsee Hardware Check Results\nwait 600\nclick OK\nlist\nwait 600\nrow\nwait 900\n"
               "click Next\nsee Choose your keyboard layout\nwait 600\nclick Next\nsee Connect to the Internet\n"
               "wait 600\nclick Skip\nsee Your privacy\nwait 600\nclick I understand\nsee Sign in to Orbisk\n"
               "wait 600\nclick Skip\nsee Connect your phone\nwait 600\nclick Skip\nsee Choose your look\n"
               "wait 600\nclick Next\nsee Welcome to Corvane\nwait 600\nclick Start\n");
    WizardProcess w(bin_dir() + "/EmbarkoUtil", build_dir() + "/share/pellum/EmbarkoUtil",
                    {"HOME=" + home.path(), "_OOBE_TESTING_SOFTWARE=1", "_OOBE_TESTING_VM=1", "LANG=en_US.UTF-8",
                     "GTK_MODULES=" + build_dir() + "/bench/lib/libpellum-flow-driver.so",
                     "PELLUM_FLOW_SCRIPT=" + work / "script", "PELLUM_FLOW_REPORT=" + work / "report"});
    ASSERT_EQ(w.wait(90s), 0) << w.out() << w.err() << read_text(work / "report");
    EXPECT_EQ(read_text(home / ".config/Talvex/firstusersetup.json"),
              "{\n    \"hw_test_done\": true,\n    \"oobe_pages_done\": true,\n    \"oobe_done\": true\n}");
    const std::string out = w.out();
    EXPECT_EQ(out.substr(out.size() - std::string("OOBE completed successfully!\n").size()),
              "OOBE completed successfully!\n")
        << out;
    EXPECT_EQ(stubs.calls_of("gsettings"),
              (std::vector<std::vector<std::string>>{
                  {"gsettings", "set", "org.gnome.desktop.interface", "gtk-theme", "Pellum"}}));
}

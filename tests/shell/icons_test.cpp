// Every icon name the wizard's pages ask for is found, as the demo and the
// tests run (the stand-ins of platform/icons on XDG_DATA_DIRS); a stand-in
// exists only for a name Debian's installed themes lack.
#include <gtest/gtest.h>

#include <filesystem>

#include <gtkmm/icontheme.h>

#include "gtkmm_init.hpp"
#include "harness/harness.hpp"

using namespace pellum::test;
namespace fs = std::filesystem;

namespace {

struct Asked {
    const char* name;
    const char* where;
};
// grep: set_from_icon_name, load_icon, Gtk::Image(name, ...), ThemedIcon,
// ReportBox, choice_layout, content_box_with, the warning screens.
const Asked kAsked[] = {
    {"dialog-error", "graphics warning"},
    {"dialog-warning", "virtual-machine warning, unsupported language"},
    {"dialog-information", "translation notice"},
    {"drive-harddisk", "hardware check: disk"},
    {"battery", "hardware check: battery"},
    {"cpu", "hardware check: drivers"},
    {"preferences-desktop-locale", "language and variant lists"},
    {"input-keyboard", "keyboard page"},
    {"network-wireless-signal-excellent-symbolic", "network list"},
    {"network-wireless-signal-good-symbolic", "network list"},
    {"network-wireless-signal-ok-symbolic", "network list"},
    {"network-wireless-signal-weak-symbolic", "network list"},
    {"network-wireless-signal-none-symbolic", "network list"},
    {"channel-secure-symbolic", "network list"},
    {"security-high", "privacy"},
    {"folder-locked", "privacy"},
    {"folder", "privacy (fall-back)"},
    {"dialog-password", "privacy"},
    {"drive-removable-media-usb", "live session: try"},
    {"calamares", "live session: install"},
    {"kdeconnect", "KDE Connect"},
    {"corvane-logo-10.0", "welcome"},
};

std::string standin_dir() { return build_dir() + "/platform/share/icons/hicolor/scalable/apps"; }

// The default theme's search path without the stand-ins: Debian's themes alone.
Glib::RefPtr<Gtk::IconTheme> debian_themes() {
    auto theme = Gtk::IconTheme::create();
    std::vector<Glib::ustring> path;
    for (const auto& dir : Gtk::IconTheme::get_default()->get_search_path())
        if (dir.raw().rfind(build_dir(), 0) != 0) path.push_back(dir);
    theme->set_search_path(path);
    theme->set_custom_theme("Adwaita");
    return theme;
}

TEST(Icons, EveryNameThePagesAskForIsFound) {
    GtkReady ready;
    auto theme = Gtk::IconTheme::get_default();
    for (const auto& a : kAsked) EXPECT_TRUE(theme->has_icon(a.name)) << a.name << " (" << a.where << ")";
}

TEST(Icons, AStandInExistsExactlyForTheNamesDebianLacks) {
    GtkReady ready;
    auto debian = debian_themes();
    ASSERT_TRUE(debian->has_icon("dialog-error"));  // the system's themes are there
    for (const auto& a : kAsked) {
        const bool standin = fs::exists(standin_dir() + "/" + a.name + ".svg");
        EXPECT_NE(debian->has_icon(a.name), standin) << a.name << " (" << a.where << ")";
    }
    // No stand-in for a name no page asks for.
    for (const auto& entry : fs::directory_iterator(standin_dir())) {
        const std::string name = entry.path().stem();
        bool asked = false;
        for (const auto& a : kAsked) asked = asked || name == a.name;
        EXPECT_TRUE(asked) << name;
    }
}

TEST(Icons, EveryStandInLoadsAsAPicture) {
    GtkReady ready;
    for (const auto& entry : fs::directory_iterator(standin_dir())) {
        SCOPED_TRACE(entry.path().string());
        auto pixbuf = Gtk::IconTheme::get_default()->load_icon(entry.path().stem().string(), 48, Gtk::IconLookupFlags(0));
        ASSERT_TRUE(pixbuf);
        EXPECT_EQ(pixbuf->get_width(), 48);
    }
}

}  // namespace

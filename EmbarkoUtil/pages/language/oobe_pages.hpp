#pragma once
// The page container of the wizard: one stack of named setup pages and the
// state they share. Its operations are spread over pages/language/,
// pages/keyboard/, pages/network/ and pages/closing/; each area declares its
// own members in the *_members.inc file of its folder, included below.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/alignment.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "pages/language/locale_data.hpp"

class OOBEPages : public Gtk::Box {
public:
    explicit OOBEPages(std::function<void()> on_complete_callback);
    ~OOBEPages() override;
    OOBEPages(const OOBEPages&) = delete;
    OOBEPages& operator=(const OOBEPages&) = delete;

    // --- container and shared attributes ---------------------------------
    std::function<void()> on_complete;
    Gtk::Window* main_window = nullptr;  // not owned
    std::map<std::string, std::string> LANG_TO_KEYBOARD;

    Gtk::Alignment holder;
    Gtk::Box _stack_container{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Stack stack;

    Gtk::Box page_lang{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Box page_locale_variant{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Box page_lang_translation_notice{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_lang_unsupported{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_kbd{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_internet_connect{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_lang_install{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_privacy{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_live_env{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_installer_wait{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_orbisk{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_orbisk_wait{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_kde{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_theme{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box page_welcome{Gtk::ORIENTATION_VERTICAL, 16};

    bool will_install_lang = false;
    std::string after_lang_install_target = "kbd";
    std::string original_system_lang;
    std::optional<std::string> internet_next_page;

    // --- per-area members --------------------------------------------------
#include "pages/language/language_members.inc"
#include "pages/keyboard/keyboard_members.inc"
#include "pages/network/network_members.inc"
#include "pages/closing/closing_members.inc"
};

// Process-wide: false when the D-Bus client facility could not be loaded.
extern bool DBUS_AVAILABLE;

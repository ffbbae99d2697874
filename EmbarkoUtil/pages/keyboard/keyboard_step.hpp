#pragma once
// The keyboard step: page "kbd", its layout and variant lists, saving the
// choice to the two desktop settings files, and the routing on Next to the
// language-pack, network or privacy page. It reads the language choice from
// SharedChoices, writes internet_next_page and after_lang_install_target, and
// asks the network step (NetworkSide) for connectivity and its two pages.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>

#include "core/main_loop.hpp"
#include "core/process.hpp"
#include "pages/keyboard/keyboard_catalogue.hpp"
#include "pages/network_side.hpp"
#include "pages/page_host.hpp"
#include "pages/setup_step.hpp"

class KeyboardStep : public SetupStep {
    // Answers posted back to the main loop run only while this holds.
    pellum::AliveToken alive_ = pellum::make_alive_token();

public:
    KeyboardStep(PageHost& host, NetworkSide& network);
    KeyboardStep(const KeyboardStep&) = delete;
    KeyboardStep& operator=(const KeyboardStep&) = delete;

    Gtk::Box page_kbd{Gtk::ORIENTATION_VERTICAL, 16};
    // The two lists of the latest build of page "kbd" (children of page_kbd).
    Gtk::ListBox* layout_list = nullptr;
    Gtk::ListBox* variant_list = nullptr;

    void build_keyboard_page();
    // Refills variant_list for the selected row of layout_list.
    void update_variants();
    // Next on the keyboard page: save the choice, ask the network step
    // whether the machine is online (on a worker; Next is off meanwhile),
    // and route on with the answer while the page is still shown.
    void on_keyboard_next();
    // The route of Next once the connectivity answer is in.
    void route_after_next(bool online);

    void save_keyboard_to_wayfire(const std::string& layout, const std::string& variant);
    void save_keyboard_to_tovrel(const std::string& layout, const std::string& variant);

    // localectl's lists, each asked once per step (taken from the early
    // queries when they were started): the xkb data does not change while
    // the wizard runs, and every rebuild needs them again. `then` gets the
    // list at once when the step has it, else on the main loop once a
    // worker has it, while this step lives: the window never waits for
    // localectl.
    void get_all_keyboard_layouts(std::function<void(std::vector<std::string>)> then);
    void get_variants_for_layout(const std::string& layout,
                                 std::function<void(std::vector<std::pair<std::string, std::string>>)> then);
    // True while a list is still being asked.
    bool catalogue_pending() const { return !asked_.empty(); }
    std::string get_layout_display_name(const std::string& layout_code);
    std::string get_variant_display_name(const std::string& layout, const std::string& variant);

    void build_start_pages() override { build_keyboard_page(); }
    void rebuild_for_language() override { build_keyboard_page(); }

private:
    Gtk::Button* next_btn_ = nullptr;  // of the latest build
    bool next_pending_ = false;         // a connectivity answer is awaited
    void next_answered();
    using Answered = std::function<void(const pellum::RunResult&)>;
    void answer(const keyboard_catalogue::Query& q, Answered then);
    std::map<std::vector<std::string>, pellum::RunResult> answers_;
    std::map<std::vector<std::string>, std::vector<Answered>> asked_;  // runs on workers, and who waits
    // Counts the builds of page "kbd": a list that comes for an older
    // build finds its widgets gone and is dropped.
    unsigned build_ = 0;
    void fill_layouts(const std::vector<std::string>& layouts, Gtk::ScrolledWindow& scrolled);

    PageHost& host_;
    NetworkSide& network_;
};

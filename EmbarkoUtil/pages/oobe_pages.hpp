#pragma once
// The page container of the wizard: a stack of named setup pages, the
// navigation between them and the choices they share. It owns one object per
// step (pages/language/, keyboard/, network/, closing/), and each step owns
// its page boxes, widgets, handlers and helpers.
//
// How a step registers its pages:
//  - In its constructor the step calls host.add_page(name, box) for each page
//    box it owns. `name` must be a name of kPageNames in oobe_pages.cpp: that
//    list is the stack's order (a later page slides in from the right), so a
//    new page is one line there and nothing else here.
//  - build_start_pages() builds what must exist at start; rebuild_for_language()
//    rebuilds what follows a language choice (SetupStep).
//  - A page moves on by naming a page: host.stack().set_visible_child(name).
//    Choices pass through host.shared() (SharedChoices), never through
//    another step's members.
//  - A step calls a neighbour only through the interface the container hands
//    its constructor (NetworkSide, ClosingSide); tests hand stand-ins through
//    PageSteps.
//  - A worker's result is posted with pellum::post_to_main(alive_token, fn),
//    the token owned by the step, so it is dropped once the step is gone.
//  - The real network and closing pages replace the stand-ins inside their
//    folders, keeping the class names NetworkStep and ClosingStep and their
//    interfaces; a new call between neighbours is one member of the interface.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/alignment.h>
#include <gtkmm/box.h>
#include <gtkmm/invisible.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "pages/closing_side.hpp"
#include "pages/network_side.hpp"
#include "pages/page_host.hpp"
#include "pages/shared_choices.hpp"

class LanguageStep;
class KeyboardStep;

// How the container makes the steps that others call; an empty factory makes
// the real step. Tests stand in for a neighbour here.
struct PageSteps {
    std::function<std::unique_ptr<ClosingSide>(PageHost& host)> closing;
    std::function<std::unique_ptr<NetworkSide>(PageHost& host, ClosingSide& closing)> network;
};

class OOBEPages : public Gtk::Box {
public:
    explicit OOBEPages(std::function<void()> on_complete_callback, PageSteps steps = {});
    ~OOBEPages() override;
    OOBEPages(const OOBEPages&) = delete;
    OOBEPages& operator=(const OOBEPages&) = delete;

    std::function<void()> on_complete;
    Gtk::Window* main_window = nullptr;  // not owned
    std::map<std::string, std::string> LANG_TO_KEYBOARD;

    Gtk::Alignment holder;
    Gtk::Box _stack_container{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Stack stack;

    SharedChoices shared;

    void _clear(Gtk::Container& container);
    void show_page(const std::string& name, const std::function<void()>& build_fn = nullptr);
    std::string get_current_language() const;

    LanguageStep& language() { return *language_; }
    KeyboardStep& keyboard() { return *keyboard_; }
    NetworkSide& network() { return *network_; }
    ClosingSide& closing() { return *closing_; }

private:
    class Host;
    std::unique_ptr<Host> host_;
    // While the stack slides, the page being left still lies under the
    // pointer where it was drawn (its input moves in with the new page),
    // and the new page's buttons pass under it: this grab takes every
    // pointer and key event of the window from the start of a slide to its
    // end, so a page's buttons act only while it is the page shown and
    // still (a double-click goes one page on).
    Gtk::Invisible slide_gate_;
    void on_slide_running();
    sigc::connection slide_watch_;
    std::map<std::string, Gtk::Box*> registered_;  // only while the steps are made
    // Declared after the stack so they, and the page boxes they own, go first.
    std::unique_ptr<ClosingSide> closing_;
    std::unique_ptr<NetworkSide> network_;
    std::unique_ptr<KeyboardStep> keyboard_;
    std::unique_ptr<LanguageStep> language_;
    std::vector<SetupStep*> steps_;  // in page order
};

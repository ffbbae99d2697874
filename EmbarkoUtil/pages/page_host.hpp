#pragma once
// What the container offers every step: the stack of named pages, the page
// area, the shared choices and the wizard shell's window and completion.
// A step reaches the container only through this, and a neighbour only
// through the small interface the container hands it (NetworkSide,
// ClosingSide).
#include <functional>
#include <map>
#include <string>

namespace Gtk {
class Box;
class Container;
class Stack;
class Widget;
class Window;
}  // namespace Gtk
struct SharedChoices;

class PageHost {
public:
    virtual ~PageHost() = default;

    // Registers `box` under `name`, one of the container's page names; only
    // while the steps are being made. The container adds every page to the
    // stack in its own page order once all steps are made.
    virtual void add_page(const std::string& name, Gtk::Box& box) = 0;

    // Every move between pages names a page of this stack.
    virtual Gtk::Stack& stack() = 0;
    // The 768 x 480 box around the stack (hidden while the installer runs).
    virtual Gtk::Box& _stack_container() = 0;
    // The container itself: show_all() on it shows what builders added;
    // its toplevel is the parent of dialogs.
    virtual Gtk::Widget& container() = 0;
    virtual SharedChoices& shared() = 0;
    // Not owned; null until the wizard shell sets it.
    virtual Gtk::Window* main_window() = 0;
    // Ends the page flow (the wizard shell's completion handler).
    virtual void on_complete() = 0;
    // Language code -> default keyboard layout.
    virtual const std::map<std::string, std::string>& LANG_TO_KEYBOARD() = 0;

    // Empties a page box; every builder calls it first.
    virtual void _clear(Gtk::Container& container) = 0;
    // Shows `name`, building it with `build_fn` when the stack lacks it;
    // falls back to "kbd".
    virtual void show_page(const std::string& name, const std::function<void()>& build_fn = nullptr) = 0;
    // The process language: LANG up to its ".", "en_US" for unset, empty or C.
    virtual std::string get_current_language() const = 0;
    // Every step rebuilds its pages for the language just applied, in page order.
    virtual void rebuild_for_language() = 0;
};

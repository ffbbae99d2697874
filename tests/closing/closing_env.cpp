#include "closing_env.hpp"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/stack.h>

#include "core/translation.hpp"

namespace fs = std::filesystem;

namespace closingtest {

ClosingEnv::ClosingEnv() {
    lang.use_staged_english();
    for (const char* c : {"kdeconnect-settings", "pellum-pm-caffeine"}) lang.stubs.add(c);
    // killall by name, limited to the processes of this test (children of
    // the test program, which runs killall too, so tests running at once
    // never end each other's programs): argv[0]'s base name, as killall
    // matches a long program name.
    lang.stubs.script("killall", R"(for d in /proc/[0-9]*; do
  IFS= read -r -d '' argv0 <"$d/cmdline" 2>/dev/null || continue
  [ "${argv0##*/}" = "$1" ] || continue
  ppid=$(while read -r k v; do [ "$k" = PPid: ] && echo "$v"; done <"$d/status" 2>/dev/null)
  [ "$ppid" = "$PPID" ] && kill "${d#/proc/}" 2>/dev/null
done
exit 0)");
    ::setenv("_OOBE_TESTING_LIVE", "0", 1);
    ::unsetenv("ORBISK_STANDIN_SIGNIN");
}

ClosingEnv::~ClosingEnv() {
    // The pages are taken out of the window and destroyed while it still exists, since they hold a
    // plain pointer to it in main_window. Both are null if start() never ran.
    if (window) window->remove();
    pages.reset();
    ::unsetenv("_OOBE_TESTING_LIVE");
    ::unsetenv("ORBISK_STANDIN_SIGNIN");
}

void ClosingEnv::start() {
    langtest::init_gtkmm();
    window = std::make_unique<Gtk::Window>();
    // The callback captures this object, which must therefore stay at its address while the pages
    // live.
    pages = std::make_unique<OOBEPages>([this] { ++completed; });
    pages->main_window = window.get();
    langtest::show_in_window(*window, *pages, 1280, 800);
}

// The cast is to a reference, so a page of another type throws std::bad_cast.
ClosingStep& ClosingEnv::closing() { return dynamic_cast<ClosingStep&>(pages->closing()); }

std::string ClosingEnv::page() const { return pages->stack.get_visible_child_name(); }

// Looks only at the visible page, so a button of the same label elsewhere is not clicked. Returns
// after settle(), and throws when no button matches.
void ClosingEnv::click(const std::string& label_key) {
    const std::string label = pellum::str_tr(label_key);
    void* button = langtest::find_button(pages->stack.get_visible_child()->gobj(), label);
    if (!button) throw std::runtime_error("no button '" + label + "' on the page " + page());
    gtk_button_clicked(GTK_BUTTON(button));
    langtest::settle();
}

void ClosingEnv::orbisk_standin(const std::string& signs_in_as) {
    // Throws if the link already exists, so this can be called once per test. The variable must be
    // set before the program starts, as a child gets its environment at launch.
    fs::create_symlink(pellum::test::build_dir() + "/platform/bin/" + ORBISK_PROGRAM,
                       lang.stubs.path() + "/" + ORBISK_PROGRAM);
    if (!signs_in_as.empty()) ::setenv("ORBISK_STANDIN_SIGNIN", signs_in_as.c_str(), 1);
}

void ClosingEnv::focus(bool in) {
    GdkEvent* ev = gdk_event_new(GDK_FOCUS_CHANGE);
    // gdk_event_free drops a reference to the event's window, so the event is given one of its
    // own.
    ev->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window->gobj()))));
    ev->focus_change.send_event = TRUE;
    ev->focus_change.in = in;
    gtk_widget_send_focus_change(GTK_WIDGET(window->gobj()), ev);
    gdk_event_free(ev);
}

std::vector<std::vector<std::string>> ClosingEnv::calls_of(const std::string& command) const {
    return lang.stubs.calls_of(command);
}

std::vector<std::string> output_of(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    std::istringstream in(testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    // A last line without a line end is kept too, and no output gives an empty vector.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace closingtest

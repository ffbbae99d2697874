#include "page_env.hpp"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <vte/vte.h>

#include "core/translation.hpp"
#include "hwcheck/hw_test.hpp"
#include "language/lang_env.hpp"

using pellum::test::write_text;

namespace hwtest {
namespace {
const std::vector<std::string> kCommands = {"vesmikd-report", "vesmikd-driver", "dpkg",     "pellum-mimemanager",
                                            "sudo",           "systemctl",      "reboot",   "xdg-mime"};

// Templates that show which key and which value filled them.
const char* kTranslations = R"({
  "oobe.hwtest.battery_title": "battery_title[{status}]",
  "oobe.hwtest.battery_good_health": "battery_good_health[{health}]",
  "oobe.hwtest.battery_soon_health": "battery_soon_health[{health}]",
  "oobe.hwtest.battery_replace_health": "battery_replace_health[{health}]",
  "oobe.hwtest.drivers_found": "drivers_found[{count}]",
  "oobe.hwtest.drivers_found_label": "drivers_found_label[{count}]",
  "oobe.hwtest.driver_summary": "driver_summary[{vendor}|{model}]",
  "oobe.hwtest.restarting_countdown": "countdown[{seconds}]"
})";

// Walks the tree depth first, parents before children. The test is on the widget's own visible
// flag, and returning here drops everything below a hidden widget.
void collect(GtkWidget* w, std::vector<std::string>& out) {
    if (!gtk_widget_get_visible(w)) return;
    if (VTE_IS_TERMINAL(w)) {
        out.push_back("terminal");
        return;
    }
    if (GTK_IS_PROGRESS_BAR(w)) out.push_back("progress");
    if (GTK_IS_IMAGE(w)) {
        const char* icon = nullptr;
        // The icon name stays null for an image not set by name, which is then listed as "image:".
        // The string belongs to the image and must not be freed.
        gtk_image_get_icon_name(GTK_IMAGE(w), &icon, nullptr);
        out.push_back(std::string("image:") + (icon ? icon : ""));
    }
    if (GTK_IS_LABEL(w)) out.push_back(std::string("label:") + gtk_label_get_text(GTK_LABEL(w)));
    if (GTK_IS_TEXT_VIEW(w)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        // FALSE leaves out text hidden by tags. The returned copy belongs to the caller, hence the
        // g_free after use.
        gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        out.push_back(std::string("text:") + text);
        g_free(text);
    }
    if (GTK_IS_EXPANDER(w)) {
        const char* l = gtk_expander_get_label(GTK_EXPANDER(w));
        out.push_back(std::string("expander:") + (l ? l : ""));
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
        // A closed expander keeps its content; show it all the same.
        if (child) collect(child, out);
        // The expander's label and child are both dealt with by now; going on to the container
        // branch could list them a second time.
        return;
    }
    if (GTK_IS_BUTTON(w)) {
        const char* l = gtk_button_get_label(GTK_BUTTON(w));
        out.push_back(std::string("button:") + (l ? l : ""));
        // Returning here keeps the label widget inside the button from being listed as well.
        return;
    }
    if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* k = kids; k; k = k->next) collect(GTK_WIDGET(k->data), out);
        // Frees the list alone; the widgets in it still belong to their container.
        g_list_free(kids);
    }
}

}  // namespace

PageEnv::PageEnv() : stubs(kCommands, false) {
    stubs.answer("vesmikd-report", "{}");
    stubs.answer("vesmikd-driver", "{\"vendor\": \"intel\", \"candidates\": []}");
    stubs.answer("dpkg", "", 1);
    stubs.answer("pellum-mimemanager", "{\"success\": true}\n");
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    // had_lang_ tells an unset LANG from an empty one, so the destructor can restore either.
    if (const char* l = std::getenv("LANG")) {
        had_lang_ = true;
        old_lang_ = l;
    }
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::unsetenv("_OOBE_TESTING_LIVE");
    char buf[4096];
    old_cwd_ = ::getcwd(buf, sizeof buf) ? buf : "/";
    // The file must be written and the folder changed before init_locale, which is given the
    // relative path "locales".
    write_text(cwd / "locales/en_US.json", kTranslations);
    if (::chdir(cwd.path().c_str()) != 0) throw std::runtime_error("chdir failed");
    pellum::load_translation_component();
    if (pellum::init_locale("locales") != 0) throw std::runtime_error("fixture translations not loaded");
    pellum::test::init_gtk();
    Gtk::Main::init_gtkmm_internals();
}

PageEnv::~PageEnv() {
    windows_.clear();
    settle();
    if (::chdir(old_cwd_.c_str()) != 0) {
        // Nothing sensible to do in a destructor.
    }
    if (had_lang_) ::setenv("LANG", old_lang_.c_str(), 1);
    else ::unsetenv("LANG");
    ::unsetenv("_OOBE_TESTING_LIVE");
}

// The reference stays valid while the window in windows_ lives and the page is not destroyed by
// the test.
HwTest& PageEnv::make_page() {
    auto win = std::make_unique<Gtk::Window>();
    win->set_default_size(1000, 800);
    auto* page = Gtk::make_managed<HwTest>();
    win->add(*page);
    win->show_all();
    windows_.push_back(std::move(win));
    settle();
    // Each page sets the default applications first; stand-ins that run at
    // the same time could mix their lines in the shared call log.
    const size_t runs = 11 * windows_.size();
    // The call log adds up over the environment's life: the first page waits for 11 runs, a second
    // for 22.
    if (!wait_until([&] { return stubs.calls_of("pellum-mimemanager").size() >= runs; }))
        throw std::runtime_error("the default-application set-up did not run");
    return *page;
}

std::string PageEnv::state_path() const { return home / ".config/Talvex/firstusersetup.json"; }

std::vector<std::string> shown(Gtk::Widget& root) {
    std::vector<std::string> out;
    collect(root.gobj(), out);
    return out;
}

Gtk::Widget* button(Gtk::Widget& root, const std::string& label) {
    auto* w = static_cast<GtkWidget*>(langtest::find_button(root.gobj(), label));
    // gtk_widget_is_visible also asks the parents, so a button inside a hidden box counts as
    // absent.
    return w && gtk_widget_is_visible(w) ? Glib::wrap(w) : nullptr;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return pellum::test::iterate_until(done, timeout);
}

void settle() {
    // Each round handles events until none is ready, without blocking. The 20 ms after that give
    // timers and other threads a chance to add more.
    for (int i = 0; i < 20; ++i)
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    pellum::test::iterate_for(std::chrono::milliseconds(20));
}

}  // namespace hwtest

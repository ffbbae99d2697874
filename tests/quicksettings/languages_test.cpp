// The panel keeps its width in every language it ships.
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "panel_fixture.hpp"

using namespace qs_test;

namespace {
// Takes the language codes from the file names in the built locales folder: "de.json" has 7
// characters, so the first 2 give "de". A file named just ".json" is passed over, as it would give
// an empty code. A folder that can't be opened yields an empty list.
std::vector<std::string> shipped_languages() {
    std::vector<std::string> out;
    std::string dir = pellum::test::build_dir() + "/share/pellum/QuickSettings/locales";
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.substr(n.size() - 5) == ".json") out.push_back(n.substr(0, n.size() - 5));
        }
        ::closedir(d);
    }
    // readdir gives no order of its own; sorting keeps the reference language and the printed
    // record the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

// The language the translation component picks from LANG, for one scope.
class Language {
public:
    // Changes the environment of the whole process, so it has to be constructed before the panel
    // it is meant for. The old values are copied first, since setenv may invalidate what getenv
    // returned.
    explicit Language(const std::string& code) {
        if (const char* v = std::getenv("LANG")) old_lang_ = v;
        if (const char* v = std::getenv("LANGUAGE")) old_language_ = v;
        ::setenv("LANG", (code + ".UTF-8").c_str(), 1);
        ::unsetenv("LANGUAGE");
    }
    ~Language() {
        if (old_lang_) ::setenv("LANG", old_lang_->c_str(), 1);
        else ::unsetenv("LANG");
        // Needs no else: the constructor has already unset LANGUAGE.
        if (old_language_) ::setenv("LANGUAGE", old_language_->c_str(), 1);
    }

private:
    // Empty optional means the variable was not set, which differs from set to an empty string.
    std::optional<std::string> old_lang_, old_language_;
};
}  // namespace

class Languages : public PanelTest {};

// Whole: not ellipsized, and given at least the width its text takes.
static void expect_whole(Gtk::Button* b, const std::string& code) {
    auto* label = dynamic_cast<Gtk::Label*>(b->get_child());
    // Ends only this helper; the caller goes on with the next button.
    ASSERT_NE(label, nullptr) << code;
    int text_w = 0, text_h = 0;
    // A fresh layout has no width limit, so it measures the full text even where the label's own
    // layout is cut short.
    label->create_pango_layout(label->get_text())->get_pixel_size(text_w, text_h);
    EXPECT_FALSE(pango_layout_is_ellipsized(label->get_layout()->gobj())) << code << " " << label->get_text();
    EXPECT_GE(label->get_allocated_width(), text_w) << code << " " << label->get_text();
    // Leaves the button at least 8 px beyond its label: a 92 px label needs a button of 100 px.
    EXPECT_LE(label->get_allocated_width() + 8, b->get_allocated_width()) << code << " " << label->get_text();
    // The whole label is its tooltip too (before a description).
    EXPECT_EQ(b->get_tooltip_text().raw().rfind(label->get_text().raw(), 0), 0u) << code << " " << b->get_tooltip_text();
}

TEST_F(Languages, EveryShippedLanguageShowsEveryLabelWholeAtOneWidth) {
    auto languages = shipped_languages();
    // Without this, a missing folder would let the loop below pass with nothing checked.
    ASSERT_GE(languages.size(), 13u);
    int width = -1;
    for (const auto& code : languages) {
        Language lang(code);
        qs = make_panel();
        open();
        // GTK reports a width of 1 until a widget has been laid out, so measuring earlier would
        // compare meaningless sizes.
        pellum::test::iterate_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(qs->pc_logout_button->gobj())) > 1; });
        int w = gtk_widget_get_allocated_width(GTK_WIDGET(qs->window));
        // The first language sets the width that the others must match.
        if (width < 0) width = w;
        EXPECT_EQ(w, width) << code;
        EXPECT_GE(w, 360) << code;
        for (Gtk::Button* b : {static_cast<Gtk::Button*>(qs->wifi_toggle), static_cast<Gtk::Button*>(qs->airplane_toggle),
                               static_cast<Gtk::Button*>(qs->bluetooth_toggle), qs->kde_connect_button,
                               qs->pc_logout_button, qs->pc_sleep_button, qs->pc_reboot_button, qs->pc_shutdown_button})
            expect_whole(b, code);
        // For the record: the widest label of the language.
        std::string widest;
        int widest_w = 0;
        for (Gtk::Button* b : qs->labelled_buttons()) {
            auto* label = dynamic_cast<Gtk::Label*>(b->get_child());
            int tw = 0, th = 0;
            label->create_pango_layout(label->get_text())->get_pixel_size(tw, th);
            if (tw > widest_w) widest_w = tw, widest = label->get_text();
        }
        std::cout << code << ": widest label \"" << widest << "\", " << widest_w << " px\n";
        // Destroys this panel while its language is still set, before the next one is built.
        qs.reset();
    }
    std::cout << "panel width in every shipped language: " << width << " px\n";
}

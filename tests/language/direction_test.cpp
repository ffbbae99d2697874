// The reading direction follows the chosen language when the pages are
// rebuilt, both ways: Arabic mirrors the window (the Back button on the
// right), a left-to-right language after it turns it back.
#include <gtest/gtest.h>

#include <gtkmm/window.h>

#include "lang_env.hpp"
#include "pages/language/lang_row.hpp"
#include "pages/language/language_step.hpp"
#include "pages/language/locale_variant_row.hpp"
#include "pages/oobe_pages.hpp"

using langtest::LangEnv;
using langtest::page_box;

namespace {

// Goes through both pages and needs a language with several variants, because one with a single
// locale skips the variant page and fails the first ASSERT. It works whichever page is visible at
// the start.
void choose(OOBEPages& pages, const std::string& lang, const std::string& locale) {
    for (Gtk::Widget* w : pages.language().lang_list->get_children()) {
        auto* row = dynamic_cast<LangRow*>(w);
        if (row && row->lang_code == lang) {
            pages.language().lang_list->select_row(*row);
            row->activate();
        }
    }
    ASSERT_EQ(pages.stack.get_visible_child_name(), "locale_variant");
    for (Gtk::Widget* w : pages.language().locale_variant_list->get_children()) {
        auto* row = dynamic_cast<LocaleVariantRow*>(w);
        if (row && row->locale_code == locale) pages.language().locale_variant_list->select_row(*row);
    }
    pages.language().on_locale_variant_next();
    // If no row matched `locale`, the preselected variant would have been confirmed instead; this
    // check catches that.
    ASSERT_EQ(pages.shared.selected_lang_code, locale);
}

// The window x of a shown button labelled `label` under `root`.
int x_of(Gtk::Widget& root, const std::string& label) {
    // Gives -1 after reporting a missing button. Positions are measured from the window's left
    // edge in both reading directions, so a larger x means further right.
    auto* b = static_cast<GtkWidget*>(langtest::find_button(root.gobj(), label));
    if (!b) {
        ADD_FAILURE() << "no button " << label;
        return -1;
    }
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(b, gtk_widget_get_toplevel(b), 0, 0, &x, &y);
    return x;
}

TEST(Direction, FollowsTheChosenLanguageBothWays) {
    LangEnv env;
    env.use_staged_translations();
    env.apt_packages({"language-pack-ar", "language-pack-de"});
    env.generated_locales({"C.utf8", "ar_EG.utf8", "de_DE.utf8"});
    auto pages = env.make_pages();
    Gtk::Window win;
    langtest::show_in_window(win, *pages, 1280, 800);
    // The direction is a setting of the whole process, so the starting point is checked before
    // relying on a change.
    ASSERT_EQ(gtk_widget_get_default_direction(), GTK_TEXT_DIR_LTR);

    choose(*pages, "ar", "ar_EG");
    // Lets the new layout take effect; button positions read before that would be stale.
    langtest::settle();
    EXPECT_EQ(gtk_widget_get_default_direction(), GTK_TEXT_DIR_RTL);
    ASSERT_EQ(pages->stack.get_visible_child_name(), "kbd");
    Gtk::Box& kbd = page_box(*pages, "kbd");
    EXPECT_EQ(kbd.get_direction(), Gtk::TEXT_DIR_RTL);
    // The page not rebuilt turns as well: the whole window is mirrored.
    EXPECT_EQ(pages->language().lang_list->get_direction(), Gtk::TEXT_DIR_RTL);
    // Buttons are found by their text, and the rebuilt page is in Arabic, so the labels come from
    // the same translation.
    const std::string back_ar = langtest::staged_text("ar_EG", "oobe.btn.back");
    const std::string next_ar = langtest::staged_text("ar_EG", "oobe.btn.next");
    EXPECT_GT(x_of(kbd, back_ar), x_of(kbd, next_ar));

    // Starting from Arabic shows that the direction is set for left-to-right languages too, not
    // merely switched on for Arabic.
    choose(*pages, "de", "de_DE");
    langtest::settle();
    EXPECT_EQ(gtk_widget_get_default_direction(), GTK_TEXT_DIR_LTR);
    Gtk::Box& kbd_de = page_box(*pages, "kbd");
    EXPECT_EQ(kbd_de.get_direction(), Gtk::TEXT_DIR_LTR);
    EXPECT_EQ(pages->language().lang_list->get_direction(), Gtk::TEXT_DIR_LTR);
    EXPECT_LT(x_of(kbd_de, langtest::staged_text("de_DE", "oobe.btn.back")),
              x_of(kbd_de, langtest::staged_text("de_DE", "oobe.btn.next")));
    // Leaves the process-wide default as the tests that run after this one in the same program
    // expect it.
    gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
}

}  // namespace

// The heading and paragraph labels every screen uses.
#include <gtest/gtest.h>

#include <pango/pango.h>

#include "gtkmm_init.hpp"
#include "shell/labels.hpp"

namespace {

// The label's own font, as set by its look.
std::string own_font(Gtk::Label& label) {
    init_gtkmm();
    PangoFontDescription* desc = nullptr;
    // The "font" property comes back as a newly allocated description that the caller must free.
    // Asking the style context gives the font after the style sheets are applied, for the normal
    // state.
    gtk_style_context_get(label.get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL, "font", &desc, nullptr);
    std::string out;
    if (desc) {
        // Pango stores sizes multiplied by PANGO_SCALE, 1024, so 20480 gives 20, and integer
        // division drops any fraction. With PANGO_WEIGHT_HEAVY, 900, the result reads "900/20".
        out = std::to_string(pango_font_description_get_weight(desc)) + "/" +
              std::to_string(pango_font_description_get_size(desc) / PANGO_SCALE);
        pango_font_description_free(desc);
    }
    return out;
}

TEST(Labels, HeadingsAreHeavyAtTheirSizesAndShowTextLiterally) {
    init_gtkmm();
    HeaderLabel h("<b>Title</b> & more");
    Header2Label h2("");
    EXPECT_EQ(h.get_text(), "<b>Title</b> & more");
    EXPECT_FALSE(h.get_use_markup());
    EXPECT_EQ(h2.get_text(), "");
    EXPECT_EQ(own_font(h), std::to_string(PANGO_WEIGHT_HEAVY) + "/20");
    EXPECT_EQ(own_font(h2), std::to_string(PANGO_WEIGHT_HEAVY) + "/16");
    EXPECT_FALSE(h.get_line_wrap());
}

TEST(Labels, ParagraphWrapsAtWordsWithItsJustification) {
    init_gtkmm();
    ParagraphLabel left("<i>body</i>");
    ParagraphLabel centre("body", Gtk::JUSTIFY_CENTER);
    EXPECT_EQ(left.get_text(), "<i>body</i>");
    for (ParagraphLabel* p : {&left, &centre}) {
        EXPECT_TRUE(p->get_line_wrap());
        EXPECT_EQ(p->get_line_wrap_mode(), Pango::WRAP_WORD);
    }
    EXPECT_EQ(left.get_justify(), Gtk::JUSTIFY_LEFT);
    EXPECT_EQ(left.align, Gtk::JUSTIFY_LEFT);
    EXPECT_EQ(centre.get_justify(), Gtk::JUSTIFY_CENTER);
    // -1 is GTK's value for no limit set, so the label wraps at the width it is given, not at a
    // number of characters.
    EXPECT_EQ(centre.get_max_width_chars(), -1);
}

}  // namespace

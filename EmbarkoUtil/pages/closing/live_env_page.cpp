// The live-session page: try the system, or start the installer.
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include "core/translation.hpp"
#include "pages/closing/closing_step.hpp"
#include "pages/closing/page_parts.hpp"
#include "shell/labels.hpp"

using pellum::str_tr;

namespace {

// Icon, bold title and wrapped description: the child of a choice button.
Gtk::Box* choice_layout(const char* icon_name, const char* title_key, const char* desc_key) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->set_margin_top(8);
    row->set_margin_bottom(8);
    auto* icon = Gtk::make_managed<Gtk::Image>(icon_name, Gtk::ICON_SIZE_DIALOG);
    // Overrides the dialog size named in the constructor, so both choices get a 48 px icon
    // whatever the theme's dialog size is.
    icon->set_pixel_size(48);
    row->pack_start(*icon, false, false, 0);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    text->set_halign(Gtk::ALIGN_FILL);
    text->set_valign(Gtk::ALIGN_CENTER);
    // The text column takes all the width the icon leaves, which gives the description room to
    // wrap.
    row->pack_start(*text, true, true, 0);
    auto* title = Gtk::make_managed<Gtk::Label>();
    // The title is parsed as Pango markup, so a literal ampersand or angle bracket in a
    // translation must arrive here escaped.
    title->set_markup("<b>" + str_tr(title_key) + "</b>");
    title->set_justify(Gtk::JUSTIFY_LEFT);
    // Justification only aligns the lines with each other; xalign is what moves the text to the
    // left edge of its space.
    title->set_xalign(0.0);
    title->set_line_wrap(false);
    text->pack_start(*title, false, false, 0);
    auto* desc = Gtk::make_managed<Gtk::Label>(str_tr(desc_key));
    desc->set_line_wrap(true);
    desc->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    desc->set_justify(Gtk::JUSTIFY_LEFT);
    desc->set_xalign(0.0);
    text->pack_start(*desc, false, false, 0);
    return row;
}

}  // namespace

void ClosingStep::build_live_env_page() {
    host_._clear(page_live_env);

    auto* content = closing_parts::centred_column(16);
    // A least width, with the height left natural. At exactly 600 px, the 560 px button column
    // below leaves 20 px on either side.
    content->set_size_request(600, -1);

    auto* title = Gtk::make_managed<HeaderLabel>(str_tr("oobe.live_env.title"));
    title->set_halign(Gtk::ALIGN_CENTER);
    content->pack_start(*title, false, false, 0);

    auto* desc = Gtk::make_managed<ParagraphLabel>(str_tr("oobe.live_env.desc"), Gtk::JUSTIFY_CENTER);
    desc->set_line_wrap(true);
    desc->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    desc->set_justify(Gtk::JUSTIFY_CENTER);
    // Equal least and greatest widths hold the wrap at about 90 characters, so the page keeps its
    // width across short and long translations.
    desc->set_width_chars(90);
    desc->set_max_width_chars(90);
    desc->set_xalign(0.5);
    content->pack_start(*desc, false, false, 0);

    auto* col = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    col->set_halign(Gtk::ALIGN_CENTER);
    col->set_valign(Gtk::ALIGN_CENTER);
    col->set_size_request(560, -1);

    auto* test_btn = Gtk::make_managed<Gtk::Button>();
    // Trying the system starts no program; it only moves on to the sign-in page.
    test_btn->signal_clicked().connect([this] { host_.stack().set_visible_child("orbisk"); });
    test_btn->add(*choice_layout("drive-removable-media-usb", "oobe.live_env.test_title", "oobe.live_env.test_desc"));

    auto* inst_btn = Gtk::make_managed<Gtk::Button>();
    // launch_installer switches to the wait page itself and returns here if the start fails or the
    // installer ends.
    inst_btn->signal_clicked().connect([this] { launch_installer(); });
    inst_btn->add(*choice_layout("calamares", "oobe.live_env.install_title", "oobe.live_env.install_desc"));

    col->pack_start(*test_btn, false, false, 0);
    col->pack_start(*inst_btn, false, false, 0);
    content->pack_start(*col, false, false, 0);

    page_live_env.pack_start(*content, true, true, 0);
}

// The translation-notice and unsupported-language pages, shown straight after
// a choice whose locale has no translation of its own.
#include <gtkmm/button.h>
#include <gtkmm/image.h>

#include <gtkmm/stack.h>

#include "core/main_loop.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "pages/language/language_step.hpp"
#include "pages/shared_choices.hpp"
#include "shell/labels.hpp"

using pellum::str_tr;

namespace {

// Returns a managed box that has no parent yet; the caller must pack it into a page, which then
// owns it. Icon and title come first, and later paragraphs and buttons line up below them.
Gtk::Box& content_box_with(const char* icon_name, const std::string& title_text) {
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
    content->set_halign(Gtk::ALIGN_CENTER);
    content->set_valign(Gtk::ALIGN_CENTER);
    auto* img = Gtk::make_managed<Gtk::Image>();
    img->set_from_icon_name(icon_name, Gtk::ICON_SIZE_DIALOG);
    // A pixel size overrides the icon size named above, so the icon is drawn at 64 pixels.
    img->set_pixel_size(64);
    img->set_halign(Gtk::ALIGN_CENTER);
    content->pack_start(*img, false, false, 0);
    auto* title = Gtk::make_managed<HeaderLabel>(title_text);
    title->set_halign(Gtk::ALIGN_CENTER);
    content->pack_start(*title, false, false, 0);
    return *content;
}

// Appends to the end of `content`, so the order of calls is the order on the page. The label is
// returned for further styling, such as the opacity of the unsupported page's second paragraph.
ParagraphLabel& add_paragraph(Gtk::Box& content, const std::string& text) {
    auto* p = Gtk::make_managed<ParagraphLabel>(text, Gtk::JUSTIFY_CENTER);
    p->set_max_width_chars(60);
    content.pack_start(*p, false, false, 0);
    return *p;
}

}  // namespace

// The texts are filled in once, from the shared choices as they stand now. The language name, code
// and fallback must be set before this call, and a later change shows only after another build.
void LanguageStep::build_lang_translation_notice_page(const std::string& notice_type) {
    host_._clear(page_lang_translation_notice);
    Gtk::Box& content = content_box_with("dialog-information", str_tr("oobe.lang_notice.title"));
    // Any type other than "base_incomplete" gets the base description.
    const char* key = notice_type == "base_incomplete" ? "oobe.lang_notice.incomplete_desc" : "oobe.lang_notice.base_desc";
    add_paragraph(content, pellum::fill_placeholders(str_tr(key), {
                                                                     {"lang", shared_.selected_lang_name.value_or("")},
                                                                     {"locale", shared_.selected_lang_code.value_or("")},
                                                                     {"fallback", shared_.fallback_locale_display.value_or("")},
                                                                 }));
    // Continuing goes straight to the keyboard page, whereas the unsupported page hands over to
    // on_lang_unsupported_continue.
    content.pack_start(button_row([this] { host_.stack().set_visible_child("kbd"); }), false, false, 0);
    // The content is given the whole page, so that its centre alignment puts it in the middle.
    page_lang_translation_notice.pack_start(content, true, true, 0);
    host_.container().show_all();
}

void LanguageStep::build_lang_unsupported_page() {
    host_._clear(page_lang_unsupported);
    Gtk::Box& content = content_box_with(
        "dialog-warning",
        pellum::fill_placeholders(str_tr("oobe.lang_unsupported.title"), {{"lang", shared_.selected_lang_name.value_or("")}}));
    add_paragraph(content, str_tr("oobe.lang_unsupported.desc"));
    add_paragraph(content, str_tr("oobe.lang_unsupported.info")).set_opacity(0.7);
    // The shared row passes no button to its callback, hence nullptr.
    content.pack_start(button_row([this] { on_lang_unsupported_continue(nullptr); }), false, false, 0);
    page_lang_unsupported.pack_start(content, true, true, 0);
    host_.container().show_all();
}

// Builds the row for both pages, which differ only in what Continue does. The change button
// returns to the language page as it stands, without rebuilding it.
Gtk::Box& LanguageStep::button_row(const std::function<void()>& on_continue) {
    auto* btn_box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    btn_box->set_halign(Gtk::ALIGN_CENTER);
    auto* change_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.lang_unsupported.change_lang"));
    change_btn->signal_clicked().connect(
        [this] { pellum::guarded("change language", [this] { host_.stack().set_visible_child("lang"); }); });
    auto* continue_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.continue"));
    continue_btn->get_style_context()->add_class("suggested-action");
    // The callback is captured by copy: on_continue refers to a temporary made in the caller's
    // argument, which is gone before anyone can click.
    continue_btn->signal_clicked().connect([on_continue] { pellum::guarded("continue", on_continue); });
    btn_box->pack_start(*change_btn, false, false, 0);
    btn_box->pack_start(*continue_btn, false, false, 0);
    return *btn_box;
}

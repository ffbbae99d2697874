// The privacy notice: three notices, the policy in the browser, and on to
// the live-session choice or the cloud sign-in.
#include <gtkmm/button.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include "core/main_loop.hpp"
#include "core/process.hpp"
#include "core/translation.hpp"
#include "pages/closing/closing_step.hpp"
#include "pages/closing/page_parts.hpp"
#include "pages/closing/live_session.hpp"
#include "shell/labels.hpp"

using pellum::str_tr;

namespace {

// One row of the notice. The two keys are looked up with str_tr() on each build of the page, so
// the table itself holds no shown text. `icon` is tried first, and `fallback` is used when the
// theme cannot supply it.
struct Feature {
    const char* icon;
    const char* fallback;
    const char* title_key;
    const char* desc_key;
};

const Feature kFeatures[] = {
    {"security-high", "security-high", "oobe.privacy.feature1_title", "oobe.privacy.feature1_desc"},
    {"folder-locked", "folder", "oobe.privacy.feature2_title", "oobe.privacy.feature2_desc"},
    {"dialog-password", "dialog-password", "oobe.privacy.feature3_title", "oobe.privacy.feature3_desc"},
};

// The icon at 32 px from the theme, else the fallback name at dialog size.
Gtk::Image* feature_icon(const Glib::RefPtr<Gtk::IconTheme>& theme, const Feature& f) {
    // load_icon() reports a name the theme lacks by throwing Glib::Error. The empty catch turns
    // that into the fallback below, so a missing icon does not stop the page from being built.
    try {
        Glib::RefPtr<Gdk::Pixbuf> pixbuf = theme->load_icon(f.icon, 32, Gtk::IconLookupFlags(0));
        if (pixbuf) return Gtk::make_managed<Gtk::Image>(pixbuf);
    } catch (const Glib::Error&) {
    }
    // Set by name, so GTK resolves it itself and no exception arises here. A theme without
    // "folder-locked" shows "folder"; the other two rows repeat their own name, so an absent icon
    // there ends as GTK's missing-image picture.
    return Gtk::make_managed<Gtk::Image>(f.fallback, Gtk::ICON_SIZE_DIALOG);
}

}  // namespace

// Empties the page and builds it again from nothing, so it can be called more than once, as the
// network page's Skip does. What must outlast a rebuild is kept in members: policy_running_ says
// whether a browser hand-off is still under way, and read_policy_btn_ points at the current
// button.
void ClosingStep::build_privacy_page() {
    // Reset before _clear takes the old button away: policy_ended() tests this pointer and would
    // otherwise be left with one to a widget that is gone.
    read_policy_btn_ = nullptr;
    host_._clear(page_privacy);

    auto* content_box = closing_parts::centred_column(20);
    content_box->set_margin_start(40);
    content_box->set_margin_end(40);

    auto* title = Gtk::make_managed<HeaderLabel>(str_tr("oobe.privacy.title"));
    title->set_halign(Gtk::ALIGN_CENTER);
    content_box->pack_start(*title, false, false, 0);
    auto* desc = Gtk::make_managed<ParagraphLabel>(str_tr("oobe.privacy.desc"), Gtk::JUSTIFY_CENTER);
    desc->set_max_width_chars(70);
    desc->set_halign(Gtk::ALIGN_CENTER);
    content_box->pack_start(*desc, false, false, 0);

    auto* features_box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    features_box->set_halign(Gtk::ALIGN_CENTER);
    Glib::RefPtr<Gtk::IconTheme> icon_theme = Gtk::IconTheme::get_default();
    for (const Feature& f : kFeatures) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
        // At least 600 px wide; -1 leaves the height to however many lines the wrapped text takes.
        row->set_size_request(600, -1);
        row->pack_start(*feature_icon(icon_theme, f), false, false, 0);
        auto* text_box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
        auto* f_title = Gtk::make_managed<Gtk::Label>();
        // Translations may carry markup of their own.
        f_title->set_markup("<b>" + str_tr(f.title_key) + "</b>");
        f_title->set_xalign(0.0);
        f_title->set_line_wrap(true);
        text_box->pack_start(*f_title, false, false, 0);
        // Passed as plain text, unlike the title above: a "<" or "&" in this translation is shown
        // as it stands and needs no escaping.
        auto* f_desc = Gtk::make_managed<Gtk::Label>(str_tr(f.desc_key));
        f_desc->set_xalign(0.0);
        f_desc->set_line_wrap(true);
        f_desc->set_max_width_chars(55);
        text_box->pack_start(*f_desc, false, false, 0);
        row->pack_start(*text_box, true, true, 0);
        features_box->pack_start(*row, false, false, 0);
    }
    content_box->pack_start(*features_box, false, false, 0);

    auto* btn_box = closing_parts::centred_row(12);
    auto* read_policy_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.privacy.read_policy_btn"));
    read_policy_btn->signal_clicked().connect([this] { open_privacy_policy(); });
    // A rebuild can fall in the middle of a hand-off. The new button then starts greyed out, and
    // policy_ended() enables it through read_policy_btn_, although it is not the button that was
    // pressed.
    read_policy_btn->set_sensitive(!policy_running_);
    read_policy_btn_ = read_policy_btn;
    btn_box->pack_start(*read_policy_btn, false, false, 0);
    auto* understand_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.privacy.understand_btn"));
    understand_btn->get_style_context()->add_class("suggested-action");
    understand_btn->signal_clicked().connect([this] { on_privacy_understood(); });
    btn_box->pack_start(*understand_btn, false, false, 0);
    content_box->pack_start(*btn_box, false, false, 0);

    auto* last_update_label = Gtk::make_managed<Gtk::Label>();
    last_update_label->set_markup("<small>" + str_tr("oobe.privacy.last_update") + "</small>");
    last_update_label->set_opacity(0.7);
    last_update_label->set_halign(Gtk::ALIGN_CENTER);
    content_box->pack_start(*last_update_label, false, false, 0);

    page_privacy.pack_start(*content_box, true, true, 0);
}

void ClosingStep::open_privacy_policy() {
    // One hand-off to the browser at a time, however often the button is hit.
    if (policy_running_) return;
    // Set before the worker starts. Both ways out, the posted call and the failed start, lead to
    // policy_ended(), which clears it again; a new early return after this line would have to do
    // the same or the button stays off.
    policy_running_ = true;
    if (read_policy_btn_) read_policy_btn_->set_sensitive(false);
    // The browser's answer does not matter; the wizard stays on this page.
    std::weak_ptr<const bool> alive = alive_;
    // The worker touches no widget, since GTK belongs to the main thread; it only runs xdg-open
    // and posts the end back. The post stands after the guarded call, not inside it, and the
    // result of the run is dropped. `alive` is weak, so a waiting worker does not prolong the life
    // of what it tracks.
    const bool started = pellum::run_worker("privacy policy", [this, alive] {
        pellum::guarded("privacy policy", [] { pellum::run({"xdg-open", PRIVACY_POLICY_URL}); });
        pellum::post_to_main(alive, [this] { policy_ended(); });
    });
    // No thread now: the next press tries again.
    if (!started) policy_ended();
}

// Runs on the main loop after the worker, or directly from open_privacy_policy() when no thread
// could be started. The button may be null if the page is being rebuilt.
void ClosingStep::policy_ended() {
    policy_running_ = false;
    if (read_policy_btn_) read_policy_btn_->set_sensitive(true);
}

// The leading :: is needed: without it the name would resolve to this member and the call would
// recurse without end.
bool ClosingStep::is_live_environment() const { return ::is_live_environment(); }

void ClosingStep::on_privacy_understood() {
    // Both strings must match the names under which the pages were added to the stack; for an
    // unknown name GTK prints a warning and the visible page stays.
    host_.stack().set_visible_child(is_live_environment() ? "live_env" : "orbisk");
}

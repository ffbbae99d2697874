// Page `kbd`: the layout list, the variants of the selected layout, Back and Next.
#include <algorithm>

#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include "core/main_loop.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "pages/framed_list.hpp"
#include "pages/keyboard/keyboard_catalogue.hpp"
#include "pages/keyboard/keyboard_row.hpp"
#include "pages/keyboard/keyboard_settings.hpp"
#include "pages/keyboard/keyboard_step.hpp"
#include "pages/language/early_answers.hpp"
#include "pages/shared_choices.hpp"
#include "shell/gtk_util.hpp"
#include "shell/labels.hpp"

using pellum::str_tr;

namespace {

// The code is stored on the row under `code_key`, and the label carries only the display name.
// Readers must ask with the same key: selected_layout() and on_keyboard_next() use kLayoutCode for
// layouts, and the latter kVariantCode for variants.
Gtk::ListBoxRow* make_row(const char* code_key, const std::string& code, const std::string& name) {
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    keyboard_row::set_code(*row, code_key, code);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    box->get_style_context()->add_class("lang-row");
    auto* label = Gtk::make_managed<Gtk::Label>(name);
    label->set_xalign(0.0);
    box->pack_start(*label, false, false, 0);
    row->add(*box);
    return row;
}

// One column: caption over a framed, vertically scrolling list.
Gtk::ScrolledWindow* make_column(Gtk::Box& vbox, const std::string& caption_key, Gtk::ListBox& list) {
    auto* caption = Gtk::make_managed<Gtk::Label>(str_tr(caption_key));
    caption->set_xalign(0.5);
    vbox.pack_start(*caption, false, false, 0);
    Gtk::ScrolledWindow* scrolled = nullptr;
    Gtk::Box& frame = framedlist::frame(list, scrolled);
    frame.set_size_request(250, 300);
    vbox.pack_start(frame, true, true, 0);
    return scrolled;
}

}  // namespace

// Builds the whole page with two empty lists, then asks for the layouts; fill_layouts() adds them
// when the answer comes and update_variants() does the same for the second list. The page can be
// built again at any time, so late answers are checked against build_ and Next takes its state
// from next_pending_.
void KeyboardStep::build_keyboard_page() {
    // The old lists go with _clear; their handlers then find no lists to work on.
    layout_list = nullptr;
    variant_list = nullptr;
    // next_answered() may come after a rebuild has begun and tests this pointer, so it must not
    // keep the old button.
    next_btn_ = nullptr;
    host_._clear(page_kbd);

    auto* content_box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
    content_box->set_halign(Gtk::ALIGN_CENTER);
    content_box->set_valign(Gtk::ALIGN_CENTER);
    auto* img = Gtk::make_managed<Gtk::Image>();
    img->set_from_icon_name("input-keyboard", Gtk::ICON_SIZE_DIALOG);
    img->set_pixel_size(64);
    img->set_halign(Gtk::ALIGN_CENTER);
    content_box->pack_start(*img, false, false, 0);
    content_box->pack_start(*Gtk::make_managed<HeaderLabel>(str_tr("oobe.kbd.title")), false, false, 0);

    auto* lists_hbox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    lists_hbox->set_halign(Gtk::ALIGN_CENTER);

    auto* layout_vbox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    layout_list = Gtk::make_managed<Gtk::ListBox>();
    Gtk::ScrolledWindow* layout_scrolled = make_column(*layout_vbox, "oobe.kbd.layout", *layout_list);

    lists_hbox->pack_start(*layout_vbox, false, false, 0);
    auto* variant_vbox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    variant_list = Gtk::make_managed<Gtk::ListBox>();
    make_column(*variant_vbox, "oobe.kbd.variant", *variant_list);
    lists_hbox->pack_start(*variant_vbox, false, false, 0);
    content_box->pack_start(*lists_hbox, false, false, 0);

    auto* btn_box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    btn_box->set_halign(Gtk::ALIGN_CENTER);
    auto* back_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.back"));
    auto* next_btn = Gtk::make_managed<Gtk::Button>(str_tr("oobe.btn.next"));
    next_btn->get_style_context()->add_class("suggested-action");
    // Decided now and copied into the handler: a later change of the shared flag reaches Back only
    // with the next build. An unset flag counts as not shown and leads to "lang".
    const std::string back_dest =
        host_.shared()._showed_locale_variant_page.value_or(false) ? "locale_variant" : "lang";
    back_btn->signal_clicked().connect([this, back_dest] {
        pellum::guarded("keyboard Back", [&] { host_.stack().set_visible_child(back_dest); });
    });
    next_btn->signal_clicked().connect([this] { pellum::guarded("keyboard Next", [this] { on_keyboard_next(); }); });
    // A connectivity probe may still be running from before the rebuild; the new button then stays
    // off until next_answered().
    next_btn->set_sensitive(!next_pending_);
    next_btn_ = next_btn;
    btn_box->pack_start(*back_btn, false, false, 0);
    btn_box->pack_start(*next_btn, false, false, 0);
    content_box->pack_start(*btn_box, false, false, 0);

    page_kbd.pack_start(*content_box, true, true, 0);

    // Marks this build. If a second build starts before the first one's layouts arrive, the first
    // callback compares 1 with 2 and does nothing; this also keeps it from using
    // `layout_scrolled`, which went with the old page. The request comes last because a stored
    // answer calls back at once, before this method returns, and needs the finished widgets.
    const unsigned build = ++build_;
    get_all_keyboard_layouts([this, build, layout_scrolled](std::vector<std::string> layouts) {
        if (build == build_) fill_layouts(layouts, *layout_scrolled);
    });
}

// Expects the empty layout_list of the current build and runs once for it: a second call would
// append every row again and connect a second handler.
void KeyboardStep::fill_layouts(const std::vector<std::string>& layouts, Gtk::ScrolledWindow& scrolled) {
    for (const std::string& code : layouts)
        layout_list->append(*make_row(keyboard_row::kLayoutCode, code, get_layout_display_name(code)));
    // The rows may arrive after the page was shown, so they have to be shown separately.
    layout_list->show_all();

    // Preselect the layout of the chosen language (of the process language
    // before any choice), else the first row.
    const SharedChoices& shared = host_.shared();
    const std::string system_lang = shared.selected_lang_code ? *shared.selected_lang_code : host_.get_current_language();
    // "pt_BR" becomes "pt". Without an underscore find() returns npos and substr() keeps the whole
    // string, so "de" stays "de".
    const std::string lang_base = pellum::ascii_lower(system_lang.substr(0, system_lang.find('_')));
    const auto& table = host_.LANG_TO_KEYBOARD();
    auto entry = table.find(lang_base);
    const std::string preferred_layout = entry != table.end() ? entry->second : "us";
    // For "ar" the list may hold "ara" instead, and find_layout() returns that index. If neither
    // is listed it returns -1, which max() below turns into row 0. An empty list has no row 0
    // either, hence the null checks.
    int index = keyboard_catalogue::find_layout(layouts, preferred_layout);
    Gtk::ListBoxRow* default_row = layout_list->get_row_at_index(std::max(index, 0));
    if (default_row) layout_list->select_row(*default_row);
    if (default_row) framedlist::queue_scroll_to_selection(scrolled, *default_row);

    // Connected after the preselection, which asks for its variants below.
    layout_list->signal_row_selected().connect([this](Gtk::ListBoxRow*) {
        pellum::guarded("keyboard variants", [this] { update_variants(); });
    });
    update_variants();
}

namespace {
// An empty string stands for no list or no selected row; update_variants() then leaves the
// variants empty.
std::string selected_layout(Gtk::ListBox* layout_list) {
    Gtk::ListBoxRow* selected = layout_list ? layout_list->get_selected_row() : nullptr;
    return selected ? keyboard_row::code(*selected, keyboard_row::kLayoutCode) : std::string();
}
}  // namespace

// Clears the variants at once, before the answer, so that none of the previous layout can be
// picked together with the new one. If Next is pressed in between, on_keyboard_next() finds no
// variant row and saves an empty variant.
void KeyboardStep::update_variants() {
    if (!variant_list) return;
    shell::destroy_children(*variant_list);
    const std::string layout = selected_layout(layout_list);
    if (layout.empty()) return;
    const unsigned build = build_;
    get_variants_for_layout(layout, [this, build, layout](std::vector<std::pair<std::string, std::string>> variants) {
        // Another pick or another build since: its own answer fills the list.
        if (build != build_ || !variant_list || selected_layout(layout_list) != layout) return;
        // Cleared a second time because two callbacks can pass the check above. Picking us, de and
        // us again before the first answer leaves two waiting for us; both run, and without this
        // each variant would be listed twice.
        shell::destroy_children(*variant_list);
        for (const auto& [code, name] : variants) variant_list->append(*make_row(keyboard_row::kVariantCode, code, name));
        variant_list->show_all();
        // variants_from() puts the empty code, "Default", first even when the listing failed, so
        // this selects the plain layout until the user picks a variant.
        if (Gtk::ListBoxRow* first = variant_list->get_row_at_index(0)) variant_list->select_row(*first);
    });
}

// Gives `then` the result of a query, running each command at most once per argument vector. It
// looks in answers_, then for an early run that has finished, and otherwise queues `then` in
// asked_ for a worker. Callers must be ready for both orders: `then` may run before this returns
// or later from the main loop. answers_ and asked_ are touched on the main thread alone and so
// need no lock. A failed result is kept like a good one and is not asked for again.
void KeyboardStep::answer(const keyboard_catalogue::Query& q, Answered then) {
    auto known = answers_.find(q.argv);
    if (known == answers_.end()) {
        if (std::optional<pellum::RunResult> early = early_answers::take_if_done(q.argv))
            known = answers_.emplace(q.argv, std::move(*early)).first;
    }
    if (known != answers_.end()) {
        then(known->second);
        return;
    }
    // try_emplace reports whether the key is new. Only the caller that created the entry starts a
    // worker; the others just join the queue.
    auto [waiting, first] = asked_.try_emplace(q.argv);
    waiting->second.push_back(std::move(then));
    if (!first) return;
    // The early run when there is one (its time-out bounds the wait), else
    // the query's own run; either way on a worker.
    std::weak_ptr<const bool> alive = alive_;
    // Retried while no thread starts: the page waits for the list.
    pellum::run_worker_retrying("keyboard list", [this, alive, argv = q.argv, opts = q.options()] {
        // Called on the worker because it may block, either waiting for the early run or running
        // the command itself.
        pellum::RunResult r = early_answers::take_or_run(argv, opts);
        pellum::post_to_main(alive, [this, argv, r = std::move(r)] {
            const pellum::RunResult& kept = answers_.emplace(argv, r).first->second;
            // The queue is moved out and its entry erased before any callback runs, since
            // callbacks can come back into answer(): fill_layouts() asks for variants through
            // update_variants(). The result is already in answers_ by then, so asking the same
            // query again is served at once.
            std::vector<Answered> waiting = std::move(asked_[argv]);
            asked_.erase(argv);
            for (Answered& then : waiting) pellum::guarded("keyboard list", [&] { then(kept); });
        });
    }, alive);
}

// The raw command result is what answers_ keeps. It is parsed again on every call, so a rebuild
// after a failed listing logs the failure again and gets the fallback layouts again.
void KeyboardStep::get_all_keyboard_layouts(std::function<void(std::vector<std::string>)> then) {
    answer(keyboard_catalogue::layouts_query(),
           [then = std::move(then)](const pellum::RunResult& r) { then(keyboard_catalogue::layouts_from(r)); });
}

// `layout` is copied into the callback because the variants' display names depend on it and the
// answer may come after the caller has returned.
void KeyboardStep::get_variants_for_layout(const std::string& layout,
                                           std::function<void(std::vector<std::pair<std::string, std::string>>)> then) {
    answer(keyboard_catalogue::variants_query(layout), [layout, then = std::move(then)](const pellum::RunResult& r) {
        then(keyboard_catalogue::variants_from(layout, r));
    });
}

// A code without a name in the tables comes back in upper case, so the row still has a label.
std::string KeyboardStep::get_layout_display_name(const std::string& layout_code) {
    return keyboard_catalogue::layout_display_name(layout_code);
}

std::string KeyboardStep::get_variant_display_name(const std::string& layout, const std::string& variant) {
    return keyboard_catalogue::variant_display_name(layout, variant);
}

// Called by on_keyboard_next() before the connectivity probe starts, so the choice is handed over
// whatever the network answers.
void KeyboardStep::save_keyboard_to_wayfire(const std::string& layout, const std::string& variant) {
    keyboard_settings::save_to_wayfire(layout, variant);
}

void KeyboardStep::save_keyboard_to_tovrel(const std::string& layout, const std::string& variant) {
    keyboard_settings::save_to_tovrel(layout, variant);
}

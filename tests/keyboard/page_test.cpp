// The keyboard page driven as a user would: the lists, the preselected layout,
// the variants following the layout, Next writing both files and routing on.
#include <gtest/gtest.h>

#include <atomic>
#include <gtk/gtk.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <filesystem>
#include <gtkmm/window.h>

#include "core/main_loop.hpp"
#include "harness/harness.hpp"
#include "kbd_fixtures.hpp"
#include "language/lang_env.hpp"
#include "pages/closing/closing_step.hpp"
#include "pages/keyboard/keyboard_catalogue.hpp"
#include "pages/keyboard/keyboard_row.hpp"
#include "pages/keyboard/keyboard_step.hpp"
#include "pages/network/network_step.hpp"
#include "pages/oobe_pages.hpp"

using langtest::LangEnv;
using langtest::page_box;
using pellum::test::read_text;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// What the keyboard step asks of its neighbours, in order, and the
// connectivity answer it gets.
struct Record {
    // Read when the connectivity test is called, so a test has to set it before it clicks Next.
    bool online = false;
    bool real_install = false;  // let the network step's own installation run
    // One entry a call, with the argument in brackets where the call takes one. Building the pages
    // may add entries too, so tests clear it just before the action they look at.
    std::vector<std::string> calls;
    // Atomic, so that the count can be raised on one thread while the test polls it on another.
    std::atomic<int> installs{0};
    // A snapshot taken inside the connectivity call. Looking at the files after the click could
    // not tell whether they were saved before or after the question was asked.
    bool files_written_at_check = false;
};

// The network step standing in through its interface: answers the
// connectivity test, records every call and builds its real pages.
class RecordingNetwork : public NetworkStep {
public:
    // The record is held by reference and must outlive this step; World sees to that by the order
    // of its members.
    RecordingNetwork(PageHost& host, ClosingSide& closing, Record& record, std::string home)
        : NetworkStep(host, closing), record_(record), home_(std::move(home)) {}

    // Answers as the real test does: later, on the main loop.
    bool test_connectivity(std::function<void(bool)> on_answer) override {
        record_.calls.push_back("test_connectivity");
        // Both files must exist at this moment for the flag to be true, which pins the order
        // "save, then ask".
        record_.files_written_at_check = pellum::test::exists(home_ + "/.config/Talvex/Pellum.shell.data/init.conf") &&
                                         pellum::test::exists(home_ + "/.config/Talvex/Pellum.locale.json");
        // The answer is copied now and delivered from a later turn of the main loop, so the
        // callback never runs inside the click that asked. Code that relies on an immediate answer
        // would fail here as it would with the real test.
        pellum::post_to_main([on_answer = std::move(on_answer), online = record_.online] { on_answer(online); });
        return true;
    }
    void build_internet_connect_page(const std::string& next_page) override {
        // The argument is the page that Back will lead to, so it is recorded as part of the entry.
        // The real page is then built, which lets the tests press its buttons.
        record_.calls.push_back("build_internet_connect_page(" + next_page + ")");
        NetworkStep::build_internet_connect_page(next_page);
    }
    void build_language_install_page() override {
        record_.calls.push_back("build_language_install_page");
        NetworkStep::build_language_install_page();
    }
    void install_language_pack() override {
        // Counted before the choice below, so the count covers calls that install nothing.
        ++record_.installs;
        // Without real_install the call ends here and no result is posted, which keeps
        // "lang_install" on show for the route test to check.
        if (record_.real_install) NetworkStep::install_language_pack();
    }

private:
    Record& record_;
    std::string home_;
};

// Lets a test see when the privacy page is built again, while the real page is still made and can
// be shown.
class RecordingClosing : public ClosingStep {
public:
    RecordingClosing(PageHost& host, Record& record) : ClosingStep(host), record_(record) {}
    void build_privacy_page() override {
        record_.calls.push_back("build_privacy_page");
        ClosingStep::build_privacy_page();
    }

private:
    Record& record_;
};

// Member order matters: members are destroyed from last to first, so the pages go before the
// record their steps refer to and before the environment they were built in.
struct World {
    LangEnv env;
    Record rec;
    std::unique_ptr<OOBEPages> pages;
    std::unique_ptr<Gtk::Window> window;

    // An empty argument chooses the real xkb data, so a test that wants an empty layout list has
    // to pass blank output such as "\n".
    explicit World(const std::string& localectl_answer = "") {
        env.use_staged_english();
        if (localectl_answer.empty()) kbdtest::xkb_localectl(env.stubs);
        else env.stubs.answer("localectl", localectl_answer);
        std::filesystem::create_directories(env.home / ".config/Talvex/Pellum.shell.data");
        PageSteps steps;
        // The factories capture this and hand out references to rec, so a World must stay where it
        // was made. Its unique_ptr and atomic members already rule out copying.
        steps.closing = [this](PageHost& host) { return std::make_unique<RecordingClosing>(host, rec); };
        steps.network = [this](PageHost& host, ClosingSide& closing) {
            return std::make_unique<RecordingNetwork>(host, closing, rec, env.home.path());
        };
        // The stub and the home directory have to be ready by now, because building the keyboard
        // page already asks localectl for its lists.
        pages = env.make_pages(std::move(steps));
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(1024, 768);
        window->add(*pages);
        window->show_all();
        pellum::test::iterate_for(std::chrono::milliseconds(50));
        lists_in();
    }
    // The loop until the lists localectl was asked for are in.
    void lists_in() {
        // If the lists never come, the wait ends by itself and the test is marked as failed but
        // goes on.
        EXPECT_TRUE(pellum::test::iterate_until([&] { return !pages->keyboard().catalogue_pending(); }));
    }
    ~World() {
        // The window must let go of the container before the container is freed. A test that frees
        // the pages itself has already taken them out, hence the check.
        if (pages) window->remove();
    }
};

std::vector<Gtk::ListBoxRow*> rows_of(Gtk::ListBox* list) {
    std::vector<Gtk::ListBoxRow*> out;
    // get_row_at_index gives null past the last row, which ends the loop; no row count is needed.
    for (int i = 0; Gtk::ListBoxRow* r = list->get_row_at_index(i); ++i) out.push_back(r);
    return out;
}

// The key says which code to read from the rows: the layout list and the variant list store theirs
// under different keys.
std::vector<std::string> codes_of(Gtk::ListBox* list, const char* key) {
    std::vector<std::string> out;
    for (Gtk::ListBoxRow* r : rows_of(list)) out.push_back(keyboard_row::code(*r, key));
    return out;
}

std::string label_of(Gtk::ListBoxRow* row) {
    // Expects the row to hold a box with the label as its first child. Another structure gives
    // "<no label>", so a comparison fails with a readable text instead of a crash.
    auto* box = dynamic_cast<Gtk::Box*>(row->get_child());
    auto* label = box ? dynamic_cast<Gtk::Label*>(box->get_children().at(0)) : nullptr;
    return label ? std::string(label->get_text()) : "<no label>";
}

std::string selected(Gtk::ListBox* list, const char* key) {
    Gtk::ListBoxRow* r = list->get_selected_row();
    return r ? keyboard_row::code(*r, key) : "<none>";
}

// Gives the first match where a code occurs twice and null where it does not occur.
Gtk::ListBoxRow* row_with(Gtk::ListBox* list, const char* key, const std::string& code) {
    for (Gtk::ListBoxRow* r : rows_of(list))
        if (keyboard_row::code(*r, key) == code) return r;
    return nullptr;
}

// Searches depth first by the visible text, so it depends on the English staged in World; in
// another language "Next" and "Back" would not be found.
Gtk::Button* button_labelled(Gtk::Widget* w, const std::string& label) {
    if (auto* b = dynamic_cast<Gtk::Button*>(w); b && b->get_label() == label) return b;
    if (auto* c = dynamic_cast<Gtk::Container*>(w))
        for (Gtk::Widget* child : c->get_children())
            if (Gtk::Button* found = button_labelled(child, label)) return found;
    return nullptr;
}

// Next, then the loop until its connectivity answer is in (Next is on again).
void click_next(World& w) {
    button_labelled(&w.pages->keyboard().page_kbd, "Next")->clicked();
    EXPECT_TRUE(pellum::test::iterate_until([&] {
        // Looked up afresh on each turn, so no pointer is kept across work done by the loop. A
        // button that cannot be found counts as not ready.
        Gtk::Button* next = button_labelled(&w.pages->keyboard().page_kbd, "Next");
        return next && next->get_sensitive();
    }));
}

// The layout goes first and its list is awaited, because choosing a layout replaces the variant
// rows. A failed ASSERT leaves this helper only; the calling test carries on.
void select_layout(World& w, const std::string& layout, const std::string& variant) {
    Gtk::ListBoxRow* l = row_with(w.pages->keyboard().layout_list, keyboard_row::kLayoutCode, layout);
    ASSERT_NE(l, nullptr) << layout;
    w.pages->keyboard().layout_list->select_row(*l);
    w.lists_in();
    Gtk::ListBoxRow* v = row_with(w.pages->keyboard().variant_list, keyboard_row::kVariantCode, variant);
    ASSERT_NE(v, nullptr) << variant;
    w.pages->keyboard().variant_list->select_row(*v);
}

size_t variant_queries(World& w, const std::string& layout) {
    size_t n = 0;
    // Works on the stub's log, where an entry reads "localectl", "list-x11-keymap-variants",
    // layout, "--no-pager". The length is checked before the layout is read.
    for (const auto& c : w.env.stubs.calls_of("localectl"))
        if (c.size() > 2 && c[1] == "list-x11-keymap-variants" && c[2] == layout) ++n;
    return n;
}

TEST(KeyboardPage, ListsTheSystemLayoutsInItsOrderWithNames) {
    World w;
    std::vector<std::string> layouts = kbdtest::xkb_answer({"list-x11-keymap-layouts"});
    // ASSERT, because the loop below pairs rows with layouts by index.
    ASSERT_EQ(codes_of(w.pages->keyboard().layout_list, keyboard_row::kLayoutCode), layouts);
    auto rows = rows_of(w.pages->keyboard().layout_list);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(label_of(rows[i]), keyboard_catalogue::layout_display_name(layouts[i]));
    // Built in English with nothing chosen: the layout of "en".
    EXPECT_EQ(selected(w.pages->keyboard().layout_list, keyboard_row::kLayoutCode), "us");
    EXPECT_EQ(label_of(w.pages->keyboard().layout_list->get_selected_row()), "English (US)");

    // The Default row has the empty code and comes before the variants that localectl prints.
    std::vector<std::string> variants = {""};
    for (const auto& v : kbdtest::xkb_answer({"list-x11-keymap-variants", "us"})) variants.push_back(v);
    EXPECT_EQ(codes_of(w.pages->keyboard().variant_list, keyboard_row::kVariantCode), variants);
    EXPECT_EQ(label_of(w.pages->keyboard().variant_list->get_row_at_index(0)), "Default");
    EXPECT_EQ(w.pages->keyboard().variant_list->get_selected_row(), w.pages->keyboard().variant_list->get_row_at_index(0));

    // A one-pixel divider above every row but the first.
    for (Gtk::ListBox* list : {w.pages->keyboard().layout_list, w.pages->keyboard().variant_list}) {
        auto all = rows_of(list);
        EXPECT_EQ(all[0]->get_header(), nullptr);
        for (size_t i = 1; i < all.size(); ++i) {
            Gtk::Widget* h = all[i]->get_header();
            ASSERT_NE(h, nullptr) << i;
            EXPECT_TRUE(h->get_style_context()->has_class("lang-divider"));
            int width = 0, height = 0;
            // Reads the size that was asked for, not the one allocated, so the result does not
            // depend on the layout of the window.
            h->get_size_request(width, height);
            EXPECT_EQ(height, 1);
        }
    }
    // Building the page and preselecting its rows must not bring it to the front.
    EXPECT_EQ(w.pages->stack.get_visible_child_name(), "lang");
}

TEST(KeyboardPage, SelectingALayoutQueriesItsVariantsAgainAndSelectsDefault) {
    World w;
    Gtk::ListBoxRow* de = row_with(w.pages->keyboard().layout_list, keyboard_row::kLayoutCode, "de");
    ASSERT_NE(de, nullptr);
    w.pages->keyboard().layout_list->select_row(*de);
    w.lists_in();
    std::vector<std::string> expected = {""};
    for (const auto& v : kbdtest::xkb_answer({"list-x11-keymap-variants", "de"})) expected.push_back(v);
    EXPECT_EQ(codes_of(w.pages->keyboard().variant_list, keyboard_row::kVariantCode), expected);
    // The row selected under "us" went with the old list; the new list starts at Default.
    EXPECT_EQ(selected(w.pages->keyboard().variant_list, keyboard_row::kVariantCode), "");
    EXPECT_EQ(label_of(row_with(w.pages->keyboard().variant_list, keyboard_row::kVariantCode, "nodeadkeys")), "No Dead Keys");

    // Back to "us": the same list again, asked only once (the xkb data
    // cannot change while the wizard runs).
    w.pages->keyboard().layout_list->select_row(*row_with(w.pages->keyboard().layout_list, keyboard_row::kLayoutCode, "us"));
    w.lists_in();
    EXPECT_EQ(codes_of(w.pages->keyboard().variant_list, keyboard_row::kVariantCode).size(),
              kbdtest::xkb_answer({"list-x11-keymap-variants", "us"}).size() + 1);
    // The one query dates from the building of the page, when "us" was preselected. Coming back to
    // it adds none.
    EXPECT_EQ(variant_queries(w, "us"), 1u);
    EXPECT_EQ(selected(w.pages->keyboard().variant_list, keyboard_row::kVariantCode), "");

    // No layout selected: no variants, and the rows that went are gone for good.
    std::vector<GObject*> old_rows;
    // Plain pointers, without a reference: holding one would keep the rows alive and spoil the
    // count below.
    for (auto* row : rows_of(w.pages->keyboard().variant_list)) old_rows.push_back(G_OBJECT(row->gobj()));
    ASSERT_FALSE(old_rows.empty());
    size_t finalized = 0;
    GWeakNotify count = [](gpointer n, GObject*) { ++*static_cast<size_t*>(n); };
    // GObject calls back when a row is disposed of. A row merely taken out of the list but still
    // referenced elsewhere would not be counted.
    for (auto* r : old_rows) g_object_weak_ref(r, count, &finalized);
    w.pages->keyboard().layout_list->unselect_all();
    // Checked without running the main loop, so the list must be emptied within unselect_all
    // itself.
    EXPECT_TRUE(rows_of(w.pages->keyboard().variant_list).empty());
    EXPECT_EQ(finalized, old_rows.size());
    if (finalized != old_rows.size())
        for (auto* r : old_rows) g_object_weak_unref(r, count, &finalized);
}

TEST(KeyboardPage, DefaultLayoutFollowsTheChosenLanguage) {
    World w;
    // The region alone does not decide: "cy_GB" gives "gb" but "EN_GB" gives "us", and "ca_ES"
    // gives "es". "kab_DZ" ends at "us", the same layout as for a fresh page.
    const std::pair<const char*, const char*> cases[] = {
        {"tr_TR", "tr"}, {"ca_ES", "es"}, {"zh_TW", "cn"}, {"kab_DZ", "us"}, {"EN_GB", "us"},
        {"cy_GB", "gb"}, {"hi_IN", "in"}, {"ja_JP", "jp"},
        // The table's "ar" is "ara" in the system's xkb data.
        {"ar_EG", "ara"},
    };
    for (const auto& [lang, layout] : cases) {
        // Read while the page is being built, so it has to be set before the call below.
        w.pages->shared.selected_lang_code = lang;
        w.pages->keyboard().build_keyboard_page();
        w.lists_in();
        // "us" is preselected three times in this test, first by World and then for "kab_DZ" and
        // "EN_GB", yet the query count checked below stays at one.
        EXPECT_EQ(selected(w.pages->keyboard().layout_list, keyboard_row::kLayoutCode), layout) << lang;
        EXPECT_EQ(selected(w.pages->keyboard().variant_list, keyboard_row::kVariantCode), "") << lang;
        // Each layout's variants are asked once, however often it is preselected.
        EXPECT_EQ(variant_queries(w, layout), 1u) << lang;
    }
    size_t layout_lists = 0;
    // Each comparison adds 0 or 1. Ten builds, one by World and nine in the loop, must share a
    // single listing.
    for (const auto& c : w.env.stubs.calls_of("localectl")) layout_lists += c.at(1) == "list-x11-keymap-layouts";
    EXPECT_EQ(layout_lists, 1u);
}

TEST(KeyboardPage, PreferredLayoutMissingOrTwice) {
    {
        // Without "us" in the list the first row is taken, so that a layout is still selected.
        World w("de\nfr\n");
        EXPECT_EQ(selected(w.pages->keyboard().layout_list, keyboard_row::kLayoutCode), "de");
        EXPECT_EQ(w.pages->keyboard().layout_list->get_selected_row(), w.pages->keyboard().layout_list->get_row_at_index(0));
    }
    {
        // "us" stands at index 1 and again at index 3. The rows are compared by pointer because
        // their codes could not tell the two apart.
        World w("fr\nus\nde\nus\n");
        EXPECT_EQ(w.pages->keyboard().layout_list->get_selected_row(), w.pages->keyboard().layout_list->get_row_at_index(1));
    }
}

TEST(KeyboardPage, EmptyLayoutListNextDoesNothing) {
    // Blank output, not an empty argument, which would bring in the real xkb data.
    World w("\n");
    EXPECT_TRUE(rows_of(w.pages->keyboard().layout_list).empty());
    EXPECT_EQ(w.pages->keyboard().layout_list->get_selected_row(), nullptr);
    EXPECT_TRUE(rows_of(w.pages->keyboard().variant_list).empty());
    w.pages->stack.set_visible_child("kbd");
    w.rec.calls.clear();
    CaptureStdout();
    // Next stays on when there is no layout to save, so the wait inside ends at once. The checks
    // below then show that nothing was printed, asked or written.
    click_next(w);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(w.rec.calls.empty());
    EXPECT_FALSE(pellum::test::exists(w.env.home / ".config/Talvex/Pellum.locale.json"));
    EXPECT_EQ(w.pages->stack.get_visible_child_name(), "kbd");
    button_labelled(&w.pages->keyboard().page_kbd, "Back")->clicked();
    EXPECT_EQ(w.pages->stack.get_visible_child_name(), "lang");
}

TEST(KeyboardPage, BackGoesWhereTheBuildSaid) {
    World w;
    w.pages->stack.set_visible_child("kbd");
    w.pages->shared._showed_locale_variant_page = true;  // after the build: no effect yet
    button_labelled(&w.pages->keyboard().page_kbd, "Back")->clicked();
    EXPECT_EQ(w.pages->stack.get_visible_child_name(), "lang");
    // Building again reads the flag set above, and from then on Back leads to the variant page.
    w.pages->keyboard().build_keyboard_page();
    // New GTK 3 widgets start hidden, and a stack does not switch to a hidden child, so they must
    // be shown before the page is chosen.
    w.pages->show_all();
    w.pages->stack.set_visible_child("kbd");
    button_labelled(&w.pages->keyboard().page_kbd, "Back")->clicked();
    EXPECT_EQ(w.pages->stack.get_visible_child_name(), "locale_variant");
}

// The four routes of Next: need of a language pack x connectivity.
struct Route {
    const char* name;
    // The two inputs: need goes into shared.will_install_lang and online is the answer the
    // recording step gives.
    bool need, online;
    // The page on show once the answer has been handled.
    const char* page;
    // Where the network page goes on to afterwards; empty on the routes that do not pass through
    // it.
    std::optional<std::string> internet_next_page;
    // The page to show after an installation. It is "privacy" on the route that starts one and
    // "kbd" on the other three.
    const char* after_install;
    // The complete list in order, so an extra call fails the test as much as a missing one.
    std::vector<std::string> calls;
    int installs;
    const char* network_back;  // where the network page's Back leads, when it is shown
};
void PrintTo(const Route& c, std::ostream* os) { *os << c.name; }


// Offline leads to "internet_connect" whether or not a pack is needed; the need survives in the
// next page, "lang_install" or "privacy". Online skips the network page and goes straight to one
// of those two. Of the four, only "pack_needed_online" starts an installation.
const Route kRoutes[] = {
    {"pack_needed_online", true, true, "lang_install", std::nullopt, "privacy",
     {"test_connectivity", "build_language_install_page"}, 1, nullptr},
    {"pack_needed_offline", true, false, "internet_connect", "lang_install", "kbd",
     {"test_connectivity", "build_internet_connect_page(kbd)"}, 0, "kbd"},
    {"no_pack_online", false, true, "privacy", std::nullopt, "kbd", {"test_connectivity"}, 0, nullptr},
    {"no_pack_offline", false, false, "internet_connect", "privacy", "kbd",
     {"test_connectivity", "build_internet_connect_page(kbd)"}, 0, "kbd"},
};

class KeyboardNext : public testing::TestWithParam<Route> {};

TEST_P(KeyboardNext, SavesBothFilesThenRoutes) {
    const Route& r = GetParam();
    World w;
    w.pages->shared.will_install_lang = r.need;
    w.rec.online = r.online;
    w.pages->stack.set_visible_child("kbd");
    select_layout(w, "de", "nodeadkeys");
    // Drops what building the page and choosing the layout may have recorded, so the list compared
    // below starts at the click.
    w.rec.calls.clear();

    CaptureStdout();
    click_next(w);
    std::string out = GetCapturedStdout();

    // Compared as a whole, so each file is reported once, in this order, with no further output.
    EXPECT_EQ(out,
              "Saved keyboard to Wayfire config: de (nodeadkeys)\n"
              "Saved keyboard to tovrel config: de-nodeadkeys\n");
    EXPECT_TRUE(w.rec.files_written_at_check);
    // This file keeps layout and variant on separate lines, whereas the JSON below joins them with
    // a hyphen and ends without a newline. Both are compared byte for byte.
    EXPECT_EQ(read_text(w.env.home / ".config/Talvex/Pellum.shell.data/init.conf"),
              "[input]\nxkb_layout = de\nxkb_variant = nodeadkeys\n");
    EXPECT_EQ(read_text(w.env.home / ".config/Talvex/Pellum.locale.json"),
              "{\n    \"kbd_layouts\": [\n        \"de-nodeadkeys\"\n    ]\n}");
    EXPECT_EQ(w.rec.calls, r.calls);
    EXPECT_EQ(w.pages->stack.get_visible_child_name(), r.page);
    EXPECT_EQ(w.pages->shared.internet_next_page, r.internet_next_page);
    EXPECT_EQ(w.pages->shared.after_lang_install_target, r.after_install);
    // The count starts at 0, so waiting makes sense only where a call is expected.
    if (r.installs) {
        EXPECT_TRUE(pellum::test::iterate_until([&] { return w.rec.installs.load() == r.installs; }));
    }
    // More time on every route, to catch an installation that should not start or one that starts
    // twice.
    pellum::test::iterate_for(std::chrono::milliseconds(100));
    EXPECT_EQ(w.rec.installs.load(), r.installs);
    // Null on the two online routes, where there is no network page whose buttons could be
    // pressed.
    if (r.network_back) {
        Gtk::Button* back = button_labelled(&page_box(*w.pages, "internet_connect"), "Back");
        ASSERT_NE(back, nullptr);
        back->clicked();
        EXPECT_EQ(w.pages->stack.get_visible_child_name(), r.network_back);
        // Skip leads to privacy; passing over an installation, the network
        // step has the closing step rebuild that page first.
        w.rec.calls.clear();
        button_labelled(&page_box(*w.pages, "internet_connect"), "Skip")->clicked();
        EXPECT_EQ(w.pages->stack.get_visible_child_name(), "privacy");
        const bool over_install = r.internet_next_page == "lang_install";
        EXPECT_EQ(w.rec.calls, over_install ? std::vector<std::string>{"build_privacy_page"} : std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, KeyboardNext, testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// The installation's worker posts its result to the main loop: it shows the
// next page while the container lives and is dropped unrun once it is gone.
TEST(KeyboardNext, AnInstallationResultReachesTheContainerOnlyWhileItLives) {
    World w;
    w.rec.online = true;
    // Lets the counted call go on into the network step's own installation, which moves to the
    // next page by itself when it is done.
    w.rec.real_install = true;
    w.pages->shared.will_install_lang = true;
    w.pages->shared.selected_lang_apt_code = "de";  // installed by the stand-in pkexec
    w.pages->shared.selected_lang_code = "de_DE";
    w.pages->stack.set_visible_child("kbd");
    CaptureStdout();
    click_next(w);
    GetCapturedStdout();
    EXPECT_EQ(w.pages->stack.get_visible_child_name(), "lang_install");
    // Here the worker's result arrives while the container lives: the page changes without another
    // click.
    EXPECT_TRUE(pellum::test::iterate_until([&] { return w.pages->stack.get_visible_child_name() == "privacy"; }));

    // The second round starts another installation, whose result is meant to find the container
    // gone.
    w.pages->stack.set_visible_child("kbd");
    CaptureStdout();
    click_next(w);
    GetCapturedStdout();
    EXPECT_EQ(w.rec.installs.load(), 2);
    // The container leaves the window before it is freed. After the reset the pointer is null, so
    // World's destructor does not try to remove it again.
    w.window->remove();
    w.pages.reset();
    // Whatever the worker posts now must not reach the freed pages; a GTK
    // critical on a dead widget ends the test.
    GLogLevelFlags old = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    // The loop has to run here, since a posted result is delivered only from it.
    pellum::test::iterate_for(std::chrono::milliseconds(500));
    // The fatal mask holds for the whole process, so it is put back for the tests that follow.
    g_log_set_always_fatal(old);
}

TEST(KeyboardPage, NextWithoutAVariantRowSavesTheDefaultVariant) {
    World w;
    w.pages->stack.set_visible_child("kbd");
    select_layout(w, "tr", "f");
    // "f" was selected a moment ago; the save must go by what is selected at the click and not by
    // the last choice.
    w.pages->keyboard().variant_list->unselect_all();
    CaptureStdout();
    click_next(w);
    // An empty variant leaves its separators in place: empty brackets in the first line and "tr-"
    // with the hyphen in the second.
    EXPECT_EQ(GetCapturedStdout(), "Saved keyboard to Wayfire config: tr ()\nSaved keyboard to tovrel config: tr-\n");
    EXPECT_EQ(read_text(w.env.home / ".config/Talvex/Pellum.shell.data/init.conf"), "[input]\nxkb_layout = tr\nxkb_variant = \n");
    // Pressed again (back from the network page): written again, tested again.
    w.pages->stack.set_visible_child("kbd");
    w.rec.calls.clear();
    CaptureStdout();
    click_next(w);
    GetCapturedStdout();
    // The record is offline by default, so both presses lead to the network page; the second has
    // to ask again and not reuse the first answer.
    EXPECT_EQ(w.rec.calls, (std::vector<std::string>{"test_connectivity", "build_internet_connect_page(kbd)"}));
    // The same content as before, so the file was not appended to.
    EXPECT_EQ(read_text(w.env.home / ".config/Talvex/Pellum.shell.data/init.conf"), "[input]\nxkb_layout = tr\nxkb_variant = \n");
}

// The preselected layout is centred in its list once the page has its size.
TEST(KeyboardPage, PreselectedLayoutIsCentred) {
    World w;
    const std::pair<const char*, const char*> cases[] = {{"tr_TR", "tr"}, {"sq_AL", "al"}, {"vi_VN", "vn"}};
    for (const auto& [lang, layout] : cases) {
        w.pages->shared.selected_lang_code = lang;
        w.pages->keyboard().build_keyboard_page();
        w.pages->show_all();
        w.pages->stack.set_visible_child("kbd");
        Gtk::ListBoxRow* row = w.pages->keyboard().layout_list->get_selected_row();
        // A list box cannot scroll by itself, so the scrolled window puts a viewport between them;
        // that makes the scrolled window the list's grandparent.
        auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(w.pages->keyboard().layout_list->get_parent()->get_parent());
        ASSERT_NE(scrolled, nullptr);
        // The row's position is known only after the page has been laid out, so the loop must run
        // before allocations and scroll value are read.
        pellum::test::iterate_for(std::chrono::milliseconds(300));
        Gtk::Allocation a = row->get_allocation();
        auto adj = scrolled->get_vadjustment();
        // The value that puts the middle of the row in the middle of the view. A row at y 400, 40
        // high, in a view 300 high gives 400 - (300 - 40) / 2 = 270; at y 50 it would be -80,
        // which is held at 0.
        double want = std::max(0.0, a.get_y() - (scrolled->get_allocated_height() - a.get_height()) / 2.0);
        // The far end of the range: with 900 of content and a page of 300 the list cannot scroll
        // past 600, so rows near the bottom sit below the middle.
        want = std::min(want, adj->get_upper() - adj->get_page_size());
        // Makes sure the list was really laid out; with a tiny height the comparison below would
        // say little about centring.
        EXPECT_GT(scrolled->get_allocated_height(), 100) << lang;
        EXPECT_DOUBLE_EQ(adj->get_value(), want) << lang << " " << layout;
    }
}

}  // namespace

// A localectl that hangs: the page comes at once with empty lists, a pick
// returns at once, and each list fills when its answer (here its time-out)
// comes; a pick that was overtaken by another leaves the newer one's list.
TEST(KeyboardPage, AHangingLocalectlNeverHoldsTheWindow) {
    using Clock = std::chrono::steady_clock;
    LangEnv env;
    env.use_staged_english();
    kbdtest::xkb_localectl(env.stubs);
    // Only the variants of "de" hang, past their time-out.
    pellum::test::write_text(env.stubs.path() + "/localectl.sh",
                             "[ \"$2\" = de ] && sleep 30\n" + pellum::test::read_text(env.stubs.path() + "/localectl.sh"));
    auto pages = env.make_pages();
    KeyboardStep& kbd = pages->keyboard();
    // The layouts and the variants of the preselected "us" arrive normally, so nothing is pending
    // when "de" is picked.
    ASSERT_TRUE(pellum::test::iterate_until([&] { return !kbd.catalogue_pending(); }));
    Gtk::ListBoxRow* de = row_with(kbd.layout_list, keyboard_row::kLayoutCode, "de");
    ASSERT_NE(de, nullptr);
    auto t0 = Clock::now();
    kbd.layout_list->select_row(*de);
    // Far below the 5 seconds after which the variant query is killed, so a pick that waited for
    // localectl would be caught.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    // The rows of "us" are gone at once, so variants of the former layout cannot be chosen for
    // "de" while its own are awaited.
    EXPECT_TRUE(rows_of(kbd.variant_list).empty());
    EXPECT_TRUE(kbd.catalogue_pending());
    // Overtaken by "tr", whose list comes at once.
    kbd.layout_list->select_row(*row_with(kbd.layout_list, keyboard_row::kLayoutCode, "tr"));
    // Waits for rows and not for catalogue_pending, which stays true while the query for "de" is
    // still hanging.
    ASSERT_TRUE(pellum::test::iterate_until([&] { return !rows_of(kbd.variant_list).empty(); }));
    // A copy of the codes, to be compared once the late answer for "de" has come in.
    const auto tr_variants = codes_of(kbd.variant_list, keyboard_row::kVariantCode);
    // The hanging "de" ends at its time-out, with its line, and leaves the
    // "tr" list alone; picked again, it is read from the kept answer.
    testing::internal::CaptureStdout();
    // 15 seconds leave ample room for the 5 second time-out.
    ASSERT_TRUE(pellum::test::iterate_until([&] { return !kbd.catalogue_pending(); }, std::chrono::seconds(15)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error fetching variants for de: Command 'localectl' timed out\n");
    EXPECT_EQ(codes_of(kbd.variant_list, keyboard_row::kVariantCode), tr_variants);
    testing::internal::CaptureStdout();
    // Picking layouts replaces the variant rows but not the layout rows, so the pointer found at
    // the start is still good.
    kbd.layout_list->select_row(*de);
    // The loop has not run since the pick, so a kept answer is used within the selection itself. A
    // kept failure prints its line again.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error fetching variants for de: Command 'localectl' timed out\n");
    // The failed query counts as an answer: "de" gets its Default row, where the list was empty
    // while the query was pending.
    EXPECT_EQ(codes_of(kbd.variant_list, keyboard_row::kVariantCode), (std::vector<std::string>{""}));
}

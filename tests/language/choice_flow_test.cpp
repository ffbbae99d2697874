// The language choice as a user makes it: rows activated, buttons pressed,
// against the real /usr/share/i18n/SUPPORTED and fixture translations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>

#include "lang_env.hpp"
#include "pages/language/lang_row.hpp"
#include "pages/language/language_step.hpp"
#include "pages/language/locale_variant_row.hpp"
#include "pages/oobe_pages.hpp"

using langtest::LangEnv;
using langtest::page_box;
using langtest::texts_under;
using pellum::test::read_text;
using pellum::test::write_text;

namespace {

// Returns a copy of the variable's value. std::getenv gives null for an unset name, from which no
// std::string may be built, so the marker "<unset>" stands in and keeps an unset variable apart
// from an empty one in failure output.
std::string env_of(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
}

// Finds the row by its code and drives it. A missing code is reported with ADD_FAILURE, which
// doesn't stop the test, so the checks after the call run against the unchanged pages.
void activate_language(OOBEPages& pages, const std::string& code) {
    for (Gtk::Widget* w : pages.language().lang_list->get_children()) {
        auto* row = dynamic_cast<LangRow*>(w);
        if (row && row->lang_code == code) {
            // What a click does: select, then activate.
            pages.language().lang_list->select_row(*row);
            // Activation runs the list's handlers before it returns, so the caller can check the
            // resulting page and state on its next line. The loop is left straight after, because
            // those handlers may alter the widgets being walked.
            row->activate();
            return;
        }
    }
    ADD_FAILURE() << "no row " << code;
}

// Gives null when the variant isn't listed, so callers assert on it first. The pointer is borrowed
// from the list: choosing another language builds the variant page anew and the row is gone.
LocaleVariantRow* variant_row(OOBEPages& pages, const std::string& code) {
    for (Gtk::Widget* w : pages.language().locale_variant_list->get_children()) {
        auto* row = dynamic_cast<LocaleVariantRow*>(w);
        if (row && row->locale_code == code) return row;
    }
    return nullptr;
}

// Looks for the label under one page, because labels such as "Back" and "Next" occur on several.
// The page need not be the visible one, which lets a test press a second button after the first
// has moved the stack on.
void click(Gtk::Widget& under, const std::string& label) {
    void* b = langtest::find_button(under.gobj(), label);
    // A failed ASSERT leaves this helper, not the test that called it. It keeps a null pointer
    // from reaching the GTK call below.
    ASSERT_NE(b, nullptr) << label;
    gtk_button_clicked(GTK_BUTTON(b));
}

// One match is enough, and an empty list gives false. The start position 0 in rfind limits the
// search to the beginning of each text, so "xTR:" doesn't match "TR:".
bool any_starts_with(const std::vector<std::string>& texts, const std::string& prefix) {
    for (const auto& t : texts)
        if (t.rfind(prefix, 0) == 0) return true;
    return false;
}

// A Turkish desktop choosing Turkish; Turkish has its own translation file.
struct TurkishEnv : LangEnv {
    // The base class is constructed first, so `home` and the fixture helpers are usable in this
    // body. A test may still replace an answer afterwards, as long as it does so before
    // make_pages.
    TurkishEnv() : LangEnv("tr_TR.UTF-8") {
        use_staged_english();
        prefixed_copy("tr_TR.json", "TR:");
        apt_packages({"language-pack-tr", "language-pack-tr-base", "language-pack-de"});
        // tr_TR is generated and tr_CY is not, so the two Turkish variants differ in their
        // installed mark while the language as a whole counts as generated.
        generated_locales({"C", "C.utf8", "POSIX", "tr_TR.utf8"});
        // The profile mixes lines to be replaced (the unindented LANG and LANGUAGE exports) with
        // lines that must survive: the PATH line and the indented LANG export.
        write_text(home / ".profile", "PATH=$HOME/bin:$PATH\nexport LANG=C.UTF-8\n  export LANG=keep\nexport LANGUAGE=en\n");
    }
};

}  // namespace

TEST(LanguageChoice, TurkishShowsBothVariantsWithPreviewsAndAppliesTheChoice) {
    TurkishEnv env;
    // The environment is declared before the pages in these tests. The pages read it while being
    // built, and C++ destroys locals in reverse order, so they are gone before it is taken down.
    auto pages = env.make_pages();
    ASSERT_EQ(dynamic_cast<LangRow*>(pages->language().lang_list->get_selected_row())->lang_code, "tr");
    // Taken before the choice, since the page is later expected to show exactly these texts
    // although the language has changed.
    std::vector<std::string> kde_before = texts_under(page_box(*pages, "kde").gobj());

    // Two Turkish variants exist, so activation stops at the variant page. The name and the
    // package code are recorded by now, but selected_lang_code stays without a value until a
    // variant is confirmed.
    activate_language(*pages, "tr");
    EXPECT_EQ(pages->stack.get_visible_child_name(), "locale_variant");
    EXPECT_EQ(pages->shared._showed_locale_variant_page, true);
    EXPECT_EQ(pages->shared.selected_lang_name, "Türkçe");
    EXPECT_EQ(pages->shared.selected_lang_apt_code, "tr");
    EXPECT_FALSE(pages->shared.selected_lang_code.has_value());

    auto rows = pages->language().locale_variant_list->get_children();
    // The next lines index rows[0] and rows[1], so a wrong count has to end the test here. The
    // order checked is by locale code, tr_CY before tr_TR.
    ASSERT_EQ(rows.size(), 2u);
    auto* cy = dynamic_cast<LocaleVariantRow*>(rows[0]);
    auto* tr = dynamic_cast<LocaleVariantRow*>(rows[1]);
    ASSERT_TRUE(cy && tr);
    EXPECT_EQ(cy->locale_code, "tr_CY");
    EXPECT_EQ(tr->locale_code, "tr_TR");
    EXPECT_FALSE(cy->is_installed);
    // The listing says "tr_TR.utf8" while the row's code is "tr_TR": the codeset is no part of the
    // comparison.
    EXPECT_TRUE(tr->is_installed);
    auto cy_texts = texts_under(cy->gobj());
    // A row that isn't installed has three texts; the installed one below has two, because it
    // carries no mark.
    ASSERT_EQ(cy_texts.size(), 3u);
    EXPECT_EQ(cy_texts[0], "Kıbrıs");
    // Left to right: name, preview, then the mark at the right edge.
    EXPECT_EQ(cy_texts[1].rfind("1 Kas 2025  —  ", 0), 0u) << cy_texts[1];
    // The preview's second half is a sample amount in the variant's own currency. Here just the
    // symbol is checked, so its place beside the number is left open; for tr_TR the full "₺100,00"
    // is expected.
    EXPECT_NE(cy_texts[1].find("€"), std::string::npos) << cy_texts[1];
    EXPECT_EQ(cy_texts[2], "(Not Installed)");
    auto tr_texts = texts_under(tr->gobj());
    ASSERT_EQ(tr_texts.size(), 2u);
    EXPECT_EQ(tr_texts[0], "Türkiye");
    EXPECT_EQ(tr_texts[1].rfind("1 Kas 2025  —  ", 0), 0u) << tr_texts[1];
    EXPECT_NE(tr_texts[1].find("₺100,00"), std::string::npos) << tr_texts[1];
    // The system's own locale is preselected, not merely the first of its language.
    EXPECT_EQ(pages->language().locale_variant_list->get_selected_row(), tr);

    // Confirming a variant prints a line to standard output. gtest allows one capture at a time,
    // so it is opened right before the click and closed right after.
    testing::internal::CaptureStdout();
    click(pages->language().page_locale_variant, "Next");
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(pages->stack.get_visible_child_name(), "kbd");  // tr_TR.json: a full translation
    // Nobody selected a row by hand: Next takes the preselected one.
    EXPECT_EQ(pages->shared.selected_lang_code, "tr_TR");
    EXPECT_EQ(pages->shared.selected_lang_installed, true);
    EXPECT_FALSE(pages->shared.will_install_lang);
    EXPECT_EQ(pages->shared.translation_status, "full");
    EXPECT_TRUE(pages->shared.lang_supported);
    EXPECT_EQ(env_of("LANG"), "tr_TR.UTF-8");
    // LANGUAGE holds the bare language code followed by English as the second choice, so tr_TR
    // becomes "tr:en", whereas LANG holds the full locale with its codeset.
    EXPECT_EQ(env_of("LANGUAGE"), "tr:en");
    EXPECT_EQ(pages->get_current_language(), "tr_TR");
    // Of the five starting lines, `export LANG=C.UTF-8` and `export LANGUAGE=en` are dropped, the
    // PATH line and the indented export stay in their order, and the two new exports are appended
    // at the end.
    EXPECT_EQ(read_text(env.home / ".profile"),
              "PATH=$HOME/bin:$PATH\n  export LANG=keep\nexport LANG=tr_TR.UTF-8\nexport LANGUAGE=tr:en\n");
    EXPECT_NE(out.find("[OOBE] Language updated -> LANG=tr_TR.UTF-8\n"), std::string::npos) << out;
    EXPECT_EQ(pages->shared.internet_next_page, "kbd");

    // Rebuilt pages speak Turkish; the language, KDE and theme pages keep their first build.
    EXPECT_TRUE(any_starts_with(texts_under(page_box(*pages, "privacy").gobj()), "TR:"));
    EXPECT_TRUE(any_starts_with(texts_under(page_box(*pages, "welcome").gobj()), "TR:"));
    EXPECT_TRUE(any_starts_with(texts_under(page_box(*pages, "internet_connect").gobj()), "TR:"));
    // Compared with the snapshot rather than searched for the prefix, so a change of any kind in
    // this page's texts would show.
    EXPECT_EQ(texts_under(page_box(*pages, "kde").gobj()), kde_before);
    EXPECT_FALSE(any_starts_with(texts_under(page_box(*pages, "theme").gobj()), "TR:"));
    EXPECT_FALSE(any_starts_with(texts_under(pages->language().page_lang.gobj()), "TR:"));
}

// The second way to confirm a variant: activating its row has the same effect as selecting it and
// pressing Next. It also overrides the preselected tr_TR.
TEST(LanguageChoice, ClickingAVariantRowChoosesIt) {
    TurkishEnv env;
    auto pages = env.make_pages();
    activate_language(*pages, "tr");
    LocaleVariantRow* cy = variant_row(*pages, "tr_CY");
    ASSERT_NE(cy, nullptr);
    pages->language().locale_variant_list->select_row(*cy);
    testing::internal::CaptureStdout();
    cy->activate();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pages->shared.selected_lang_code, "tr_CY");
    // The two flags answer different questions. The first is about this exact locale, and tr_CY
    // isn't generated; the second is about the language, for which the generated tr_TR.utf8 is
    // enough.
    EXPECT_EQ(pages->shared.selected_lang_installed, false);  // the row's flag
    EXPECT_FALSE(pages->shared.will_install_lang);            // a Turkish locale is generated
    EXPECT_EQ(env_of("LANG"), "tr_CY.UTF-8");
    EXPECT_NE(out.find("[OOBE] Language updated -> LANG=tr_CY.UTF-8\n"), std::string::npos);
    // tr_TR.json is the fallback for tr_CY.
    EXPECT_EQ(pages->shared.translation_status, "base");
    EXPECT_EQ(pages->stack.get_visible_child_name(), "lang_translation_notice");
}

TEST(LanguageChoice, BackOnTheVariantPageChangesNothing) {
    TurkishEnv env;
    auto pages = env.make_pages();
    activate_language(*pages, "tr");
    // The preselected row makes a choice possible at this point, so this also shows that leaving
    // the page doesn't confirm the preselection.
    click(pages->language().page_locale_variant, "Back");
    EXPECT_EQ(pages->stack.get_visible_child_name(), "lang");
    EXPECT_FALSE(pages->shared.selected_lang_code.has_value());
    // The flag records that the variant page was shown, and going back doesn't reset it.
    EXPECT_EQ(pages->shared._showed_locale_variant_page, true);
    // This is the value the container puts in place when it is built, not the tr_TR.UTF-8 the
    // environment started with.
    EXPECT_EQ(env_of("LANG"), "en_US.UTF-8");
    EXPECT_EQ(read_text(env.home / ".profile").find("tr_TR"), std::string::npos);
    // Next with nothing selected does nothing.
    pages->language().locale_variant_list->unselect_all();
    // The page is brought up through the stack instead of by activating the language, which would
    // build it again and preselect a row, undoing the unselect above.
    pages->stack.set_visible_child("locale_variant");
    click(pages->language().page_locale_variant, "Next");
    EXPECT_EQ(pages->stack.get_visible_child_name(), "locale_variant");
    EXPECT_FALSE(pages->shared.selected_lang_code.has_value());
}

TEST(LanguageChoice, AnEmptyVariantPageOffersOnlyBack) {
    LangEnv env;
    env.use_staged_english();
    auto pages = env.make_pages();
    // Builds the page directly from an empty list of variants, so no language choice comes before
    // it and the selection has to be null.
    pages->language().build_locale_variant_page({});
    pages->stack.set_visible_child("locale_variant");
    // Runs the work that building the page put off, so it meets a list without any row before the
    // checks begin.
    langtest::settle();
    EXPECT_TRUE(pages->language().locale_variant_list->get_children().empty());
    EXPECT_EQ(pages->language().locale_variant_list->get_selected_row(), nullptr);
    click(pages->language().page_locale_variant, "Next");
    EXPECT_EQ(pages->stack.get_visible_child_name(), "locale_variant");
    EXPECT_FALSE(pages->shared.selected_lang_code.has_value());
    click(pages->language().page_locale_variant, "Back");
    EXPECT_EQ(pages->stack.get_visible_child_name(), "lang");
}

TEST(LanguageChoice, LanguageWithoutGeneratedLocaleLeavesTheProfileAlone) {
    TurkishEnv env;
    // Replaces the fixture's answer. None of these locales is German, and it has to be set before
    // make_pages, because the listing is already asked for while the pages are built.
    env.generated_locales({"C", "C.utf8", "POSIX", "ast_ES.utf8"});
    auto pages = env.make_pages();
    // The profile contains LANG lines that a successful update would rewrite, so comparing the
    // whole text afterwards detects any write.
    std::string before = read_text(env.home / ".profile");
    activate_language(*pages, "de");  // seven German variants
    ASSERT_EQ(pages->stack.get_visible_child_name(), "locale_variant");
    EXPECT_EQ(pages->language().locale_variant_list->get_children().size(), 7u);
    // Another language's desktop: the first row is preselected.
    EXPECT_EQ(dynamic_cast<LocaleVariantRow*>(pages->language().locale_variant_list->get_selected_row())->locale_code, "de_AT");
    // Without a generated German locale the choice still applies to the running process, where
    // LANG becomes de_AT.UTF-8. The profile is left untouched and the language is marked for
    // installation.
    click(pages->language().page_locale_variant, "Next");
    EXPECT_TRUE(pages->shared.will_install_lang);
    EXPECT_EQ(read_text(env.home / ".profile"), before);
    EXPECT_EQ(env_of("LANG"), "de_AT.UTF-8");
    // The translation files present are English and Turkish, so nothing serves de_AT, and the
    // status "none" leads to the unsupported page instead of the notice.
    EXPECT_EQ(pages->shared.translation_status, "none");
    EXPECT_EQ(pages->stack.get_visible_child_name(), "lang_unsupported");
}

TEST(LanguageChoice, NoticePageForABaseOrIncompleteTranslation) {
    // The first pass has a complete ja.json, the second one with just two keys. Environment and
    // pages are created inside the loop, so the second pass inherits no state from the first.
    for (bool incomplete : {false, true}) {
        LangEnv env;
        env.use_staged_english();
        if (incomplete) {
            // The description exercises the placeholder rules: three known names, one unknown name
            // and one pair of doubled braces. The keys left out are what turns the status into
            // "base_incomplete".
            env.locale_file("ja.json", R"({"oobe.lang_notice.title": "JA:Notice",
                "oobe.lang_notice.incomplete_desc": "JA:{lang} / {locale} / {fallback} / {unknown} / {{x}}"})");
        } else {
            env.prefixed_copy("ja.json", "JA:");
        }
        env.apt_packages({"language-pack-ja"});
        env.generated_locales({"ja_JP.utf8"});
        auto pages = env.make_pages();
        activate_language(*pages, "ja");  // one UTF-8 locale: no variant page
        EXPECT_EQ(pages->shared._showed_locale_variant_page, false);
        EXPECT_EQ(pages->shared.selected_lang_code, "ja_JP");
        // The file is named ja, not ja_JP, so even a complete one counts as a base translation and
        // the notice page is shown.
        EXPECT_EQ(pages->shared.translation_status, incomplete ? "base_incomplete" : "base");
        EXPECT_EQ(pages->shared.fallback_locale_display, "Japanese");
        ASSERT_EQ(pages->stack.get_visible_child_name(), "lang_translation_notice");
        auto texts = texts_under(pages->language().page_lang_translation_notice.gobj());
        // Later lines use texts[2] and texts[3] as button labels, so the count must hold before
        // they are read.
        ASSERT_EQ(texts.size(), 4u);  // title, description, two buttons
        if (incomplete) {
            EXPECT_EQ(texts[0], "JA:Notice");
            // {lang} becomes 日本語, {locale} becomes ja_JP and {fallback} becomes Japanese. The
            // unknown name keeps its braces, and {{x}} comes out as {x}.
            EXPECT_EQ(texts[1], "JA:日本語 / ja_JP / Japanese / {unknown} / {x}");
            EXPECT_EQ(texts[2], "Change language");  // from en_US: ja.json lacks it
        } else {
            EXPECT_EQ(texts[0], "JA:Translation notice");
            EXPECT_NE(texts[1].find("日本語"), std::string::npos);
            EXPECT_NE(texts[1].find("ja_JP"), std::string::npos);
            EXPECT_NE(texts[1].find("Japanese"), std::string::npos);
            EXPECT_EQ(texts[1].rfind("JA:", 0), 0u);
            // With the complete file no brace may remain, which shows that each placeholder in the
            // description was filled.
            EXPECT_EQ(texts[1].find('{'), std::string::npos);
        }
        // The labels are taken from the page itself, so the same two clicks work in both passes,
        // whether the text comes from ja.json or from English. The second click acts on a page
        // that is no longer visible.
        click(pages->language().page_lang_translation_notice, texts[3]);
        EXPECT_EQ(pages->stack.get_visible_child_name(), "kbd");
        click(pages->language().page_lang_translation_notice, texts[2]);
        EXPECT_EQ(pages->stack.get_visible_child_name(), "lang");
    }
}

TEST(LanguageChoice, UnsupportedPageFillsOnlyItsTitle) {
    LangEnv env;
    // The title holds a known placeholder, an unknown one and a lone opening brace. The
    // description and the info text hold {lang} as well, to show that they are displayed unfilled.
    env.locale_file("en_US.json", R"({"oobe.lang_unsupported.title": "{lang} unsupported {bogus} {",
        "oobe.lang_unsupported.desc": "No {lang} here", "oobe.lang_unsupported.info": "Info {lang}",
        "oobe.lang_unsupported.change_lang": "Change", "oobe.btn.continue": "Go on",
        "oobe.lang_notice.title": "{lang} notice", "oobe.lang_notice.base_desc": "Base {lang}/{locale}/{fallback}",
        "oobe.lang_notice.incomplete_desc": "Incomplete"})");
    // "kok" begins with "ko", so comparing leading characters alone would take this file for a
    // Korean translation and the status would no longer be "none".
    env.locale_file("kok_IN.json", "{}");  // another language's file is no base file
    env.apt_packages({"language-pack-ko"});
    auto pages = env.make_pages();
    activate_language(*pages, "ko");
    EXPECT_EQ(pages->shared.translation_status, "none");
    EXPECT_FALSE(pages->shared.lang_supported);
    // With no Korean file the fallback named is English.
    EXPECT_EQ(pages->shared.fallback_locale_display, "English (United States)");
    ASSERT_EQ(pages->stack.get_visible_child_name(), "lang_unsupported");
    auto texts = texts_under(pages->language().page_lang_unsupported.gobj());
    // In the title {lang} turns into 한국어, while {bogus} and the lone brace pass through unchanged.
    // The other texts keep {lang} literally.
    EXPECT_EQ(texts, (std::vector<std::string>{"한국어 unsupported {bogus} {", "No {lang} here", "Info {lang}", "Change",
                                               "Go on"}));
    // Built twice: still one page.
    pages->language().build_lang_unsupported_page();
    // The builder has to empty the page before filling it. Otherwise the second call would leave
    // two content boxes here.
    EXPECT_EQ(pages->language().page_lang_unsupported.get_children().size(), 1u);
    auto* content = dynamic_cast<Gtk::Box*>(pages->language().page_lang_unsupported.get_children()[0]);
    auto kids = content->get_children();
    ASSERT_EQ(kids.size(), 5u);  // icon, title, desc, info, buttons
    EXPECT_DOUBLE_EQ(kids[2]->get_opacity(), 1.0);
    // GTK keeps a widget's opacity in 256 steps, so 0.7 can't be read back exactly; 1.0 can, hence
    // the exact comparison for the description.
    EXPECT_NEAR(kids[3]->get_opacity(), 0.7, 0.01);
    void* go_on = langtest::find_button(content->gobj(), "Go on");
    // Continuing is the highlighted action; changing the language is a plain button.
    EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(go_on)), "suggested-action"));
    EXPECT_FALSE(gtk_style_context_has_class(
        gtk_widget_get_style_context(GTK_WIDGET(langtest::find_button(content->gobj(), "Change"))), "suggested-action"));
    click(pages->language().page_lang_unsupported, "Go on");
    EXPECT_EQ(pages->stack.get_visible_child_name(), "kbd");
    click(pages->language().page_lang_unsupported, "Change");
    EXPECT_EQ(pages->stack.get_visible_child_name(), "lang");

    // The notice page never fills its title; a type other than "base_incomplete" gets the base text.
    pages->language().build_lang_translation_notice_page("something else");
    // The language, locale and fallback come from the state the Korean choice left in `shared`,
    // not from arguments, so the order of calls matters: choose first, then build.
    EXPECT_EQ(texts_under(pages->language().page_lang_translation_notice.gobj()),
              (std::vector<std::string>{"{lang} notice", "Base 한국어/ko_KR/English (United States)", "Change", "Go on"}));
}

TEST(LanguageChoice, ALanguageWithoutListedLocaleUsesItsFallbackCode) {
    LangEnv env;
    env.apt_packages({"language-pack-kab", "language-pack-eo", "language-pack-tp"});
    auto pages = env.make_pages();
    // eo and tp repeat their own code in capitals as the territory. kab doesn't follow that
    // pattern: it yields kab_DZ, not kab_KAB.
    const std::pair<const char*, const char*> cases[] = {{"kab", "kab_DZ"}, {"eo", "eo_EO"}, {"tp", "tp_TP"}};
    for (const auto& [code, locale] : cases) {
        // Each choice moves the stack to another page, so the list is brought back before the next
        // row is activated.
        pages->stack.set_visible_child("lang");
        activate_language(*pages, code);
        EXPECT_EQ(pages->shared.selected_lang_code, locale) << code;
        EXPECT_EQ(pages->shared._showed_locale_variant_page, false) << code;
        EXPECT_TRUE(pages->shared.will_install_lang) << code;
    }
    // The choices were made one after another in the same process, so the variables show the last
    // of them.
    EXPECT_EQ(env_of("LANG"), "tp_TP.UTF-8");
    EXPECT_EQ(env_of("LANGUAGE"), "tp:en");
    // No locale of these languages is generated, so the profile isn't even created.
    EXPECT_FALSE(pellum::test::exists(env.home / ".profile"));
}

TEST(LanguageChoice, ConfirmingWithoutASelectionWarnsAndChangesNothing) {
    LangEnv env;
    env.use_staged_english();
    env.apt_packages({"language-pack-de"});
    auto pages = env.make_pages();
    // A row may be preselected when the pages are built, and it would count as a selection.
    pages->language().lang_list->unselect_all();
    std::string text;
    // This and the two neighbouring variables start with values the checks below don't accept, so
    // the test fails if no dialog was ever found.
    Gtk::MessageType type = Gtk::MESSAGE_OTHER;
    int buttons = 0;
    // The warning dialog holds up on_language_next until it is answered, so the answer has to be
    // scheduled beforehand. The timer fires inside the dialog's own main loop, while the captured
    // locals are still alive.
    Glib::signal_timeout().connect_once(
        [&] {
            for (Gtk::Window* w : Gtk::Window::list_toplevels())
                if (auto* d = dynamic_cast<Gtk::MessageDialog*>(w)) {
                    text = d->property_text().get_value();
                    type = d->property_message_type().get_value();
                    buttons = static_cast<int>(d->get_action_area()->get_children().size());
                    // Ends the dialog's loop. Without a response the call below would not return.
                    d->response(Gtk::RESPONSE_OK);
                }
        },
        50);
    pages->language().on_language_next();
    EXPECT_EQ(text, "Please select a language to continue.");
    EXPECT_EQ(type, Gtk::MESSAGE_WARNING);
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(pages->stack.get_visible_child_name(), "lang");
    // The warning comes before anything is recorded: the three optionals still have no value.
    EXPECT_FALSE(pages->shared.selected_lang_name.has_value());
    EXPECT_FALSE(pages->shared.selected_lang_apt_code.has_value());
    EXPECT_FALSE(pages->shared._showed_locale_variant_page.has_value());
}

TEST(LanguageChoice, ASecondChoiceOverwritesTheFirstAndTheListKeepsTheUsersRow) {
    LangEnv env;
    env.use_staged_english();
    env.prefixed_copy("ja.json", "JA:");
    env.apt_packages({"language-pack-en", "language-pack-ja", "language-pack-ko"});
    env.generated_locales({"C.utf8", "en_US.utf8", "ja_JP.utf8"});
    auto pages = env.make_pages();
    // The environment's default language is English, so this row starts selected. The check
    // further down relies on it differing from the user's row.
    ASSERT_EQ(dynamic_cast<LangRow*>(pages->language().lang_list->get_selected_row())->lang_code, "en");

    testing::internal::CaptureStdout();
    activate_language(*pages, "ko");  // one Korean locale, no Korean translation, none generated
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(pages->stack.get_visible_child_name(), "lang_unsupported");
    EXPECT_EQ(pages->shared.selected_lang_code, "ko_KR");
    // No Korean locale is generated, which has three effects checked here: the language is marked
    // for installation, no update line is printed, and no profile is created.
    EXPECT_TRUE(pages->shared.will_install_lang);
    EXPECT_FALSE(pages->shared.lang_supported);
    EXPECT_EQ(out.find("Language updated"), std::string::npos);
    EXPECT_FALSE(pellum::test::exists(env.home / ".profile"));

    click(pages->language().page_lang_unsupported, "Change language");
    ASSERT_EQ(pages->stack.get_visible_child_name(), "lang");
    // The page was not rebuilt: the user's row, not the preselected one, is still selected.
    EXPECT_EQ(dynamic_cast<LangRow*>(pages->language().lang_list->get_selected_row())->lang_code, "ko");
    EXPECT_EQ(env_of("LANG"), "ko_KR.UTF-8");  // going back undoes nothing

    testing::internal::CaptureStdout();
    activate_language(*pages, "ja");
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pages->stack.get_visible_child_name(), "lang_translation_notice");
    // From here on, the fields set by the Korean choice are checked for leftovers.
    // will_install_lang goes back from true to false, lang_supported from false to true, and the
    // fallback from English to Japanese.
    EXPECT_EQ(pages->shared.selected_lang_name, "日本語");
    EXPECT_EQ(pages->shared.selected_lang_apt_code, "ja");
    EXPECT_EQ(pages->shared._showed_locale_variant_page, false);
    EXPECT_EQ(pages->shared.selected_lang_code, "ja_JP");
    EXPECT_EQ(pages->shared.selected_lang_installed, true);
    EXPECT_FALSE(pages->shared.will_install_lang);
    EXPECT_EQ(pages->shared.translation_status, "base");
    EXPECT_TRUE(pages->shared.lang_supported);
    EXPECT_EQ(pages->shared.fallback_locale_display, "Japanese");
    EXPECT_EQ(env_of("LANG"), "ja_JP.UTF-8");
    EXPECT_EQ(env_of("LANGUAGE"), "ja:en");
    // The file didn't exist before, so it is created with exactly these two lines. The earlier
    // Korean choice left nothing in it.
    EXPECT_EQ(read_text(env.home / ".profile"), "export LANG=ja_JP.UTF-8\nexport LANGUAGE=ja:en\n");
    EXPECT_NE(out.find("[OOBE] Language updated -> LANG=ja_JP.UTF-8\n"), std::string::npos) << out;
    EXPECT_TRUE(any_starts_with(texts_under(pages->language().page_lang_translation_notice.gobj()), "JA:"));
}

TEST(LanguageChoice, VariantsWithoutLocaleDataOrLocaleListingShowTheirTerritoryCodes) {
    LangEnv env;
    env.use_staged_english();
    env.apt_packages({"language-pack-aa", "language-pack-de"});
    // The output names aa_DJ and de_DE, but the exit status is 1. If it were used all the same,
    // those two variants would lose their "(Not Installed)" mark below.
    env.stubs.answer("locale", "aa_DJ.utf8\nde_DE.utf8\n", 1);  // a failing listing counts for nothing
    auto pages = env.make_pages();
    activate_language(*pages, "aa");  // Afar: listed by the system, unknown to the locale data
    ASSERT_EQ(pages->stack.get_visible_child_name(), "locale_variant");
    std::vector<std::vector<std::string>> shown;
    for (Gtk::Widget* w : pages->language().locale_variant_list->get_children()) shown.push_back(texts_under(w->gobj()));
    // Without locale data a row has no preview, and the part after the language code serves as its
    // name, modifier included: aa_ER@saaho is shown as "ER@saaho".
    const std::vector<std::vector<std::string>> want = {
        {"DJ", "(Not Installed)"}, {"ER", "(Not Installed)"}, {"ER@saaho", "(Not Installed)"}, {"ET", "(Not Installed)"}};
    EXPECT_EQ(shown, want);
    // No Afar variant matches the system's locale, so the first row is preselected.
    EXPECT_EQ(dynamic_cast<LocaleVariantRow*>(pages->language().locale_variant_list->get_selected_row())->locale_code, "aa_DJ");

    // Back, then another language: the page is built anew for it.
    click(pages->language().page_locale_variant, "Back");
    activate_language(*pages, "de");
    ASSERT_EQ(pages->stack.get_visible_child_name(), "locale_variant");
    auto rows = pages->language().locale_variant_list->get_children();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(pages->language().page_locale_variant.get_children().size(), 3u);  // icon, frame, buttons: one copy
    EXPECT_EQ(dynamic_cast<LocaleVariantRow*>(pages->language().locale_variant_list->get_selected_row())->locale_code, "de_AT");
    // This includes de_DE, which the failed listing had named.
    for (Gtk::Widget* w : rows) EXPECT_FALSE(dynamic_cast<LocaleVariantRow*>(w)->is_installed);
    langtest::settle();  // the first build's centring runs on its widgets, now gone from the page
}

// The catalogue's `locale -a` answer serves the first choice to its end (the
// variant page and the completion); a later choice asks again, since a
// language pack may have been installed in between.
TEST(LanguageChoice, OneLocaleListingServesAChoiceToItsEnd) {
    TurkishEnv env;
    auto pages = env.make_pages();
    // Building the pages has already asked once. This is the number the later counts are measured
    // against.
    ASSERT_EQ(env.stubs.calls_of("locale").size(), 1u);
    // Takes the full path through both pages to de_DE. Its ASSERTs leave just the lambda, so the
    // checks after a call still run.
    auto choose_german = [&] {
        activate_language(*pages, "de");
        ASSERT_EQ(pages->stack.get_visible_child_name(), "locale_variant");
        LocaleVariantRow* row = variant_row(*pages, "de_DE");
        ASSERT_NE(row, nullptr);
        pages->language().locale_variant_list->select_row(*row);
        // The captured text is thrown away. The capture merely keeps the printed line, if there is
        // one, out of the test's output.
        testing::internal::CaptureStdout();
        row->activate();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(pages->shared.selected_lang_code, "de_DE");
    };
    choose_german();
    EXPECT_TRUE(pages->shared.will_install_lang);
    // Still one call: the variant page and the completion both used the answer obtained while the
    // pages were built.
    EXPECT_EQ(env.stubs.calls_of("locale").size(), 1u);

    // Changes what the next query will return. A choice that relied on the old answer would still
    // report German as not generated.
    env.generated_locales({"tr_TR.utf8", "de_DE.utf8"});  // the German pack installed meanwhile
    pages->stack.set_visible_child("lang");
    choose_german();
    EXPECT_FALSE(pages->shared.will_install_lang);
    // Exactly one more query for the whole second choice, so its variant page and completion share
    // an answer too.
    EXPECT_EQ(env.stubs.calls_of("locale").size(), 2u);
}

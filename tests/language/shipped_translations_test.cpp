// The wizard's own translation files against the language list: each
// language's main locale is served in full, its other locales get the notice
// that names the main one.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/text.hpp"
#include "lang_env.hpp"
#include "pages/language/lang_row.hpp"
#include "pages/language/locale_variant_row.hpp"
#include "pages/language/language_step.hpp"
#include "pages/keyboard/keyboard_step.hpp"
#include "pages/oobe_pages.hpp"

using langtest::LangEnv;
using langtest::staged_text;
using langtest::texts_under;

namespace {

// One row for each listed language except English, tying the code used in the language list to the
// locale names used by the translation files and the notice.
struct Language {
    const char* apt;
    const char* main;      // the locale its translation file is named after
    const char* other;     // another locale of it in the system's list, "" when it has none
    const char* fallback;  // what the notice names for `other`
};

// zh_HK is left out: the first Chinese file in sorted order (zh_CN) is its fallback.
const Language kLanguages[] = {
    {"ar", "ar_EG", "ar_MA", "Arabic (Egypt)"},          {"de", "de_DE", "de_AT", "German (Germany)"},
    {"es", "es_ES", "es_MX", "Spanish (Spain)"},         {"fr", "fr_FR", "fr_CA", "French (France)"},
    {"it", "it_IT", "it_CH", "Italian (Italy)"},         {"ja", "ja_JP", "", ""},
    {"ko", "ko_KR", "", ""},                             {"pt", "pt_BR", "pt_PT", "Portuguese (Brazil)"},
    {"ru", "ru_RU", "ru_UA", "Russian (Russia)"},        {"tr", "tr_TR", "tr_CY", "Turkish (Turkey)"},
    {"zh-hans", "zh_CN", "zh_SG", "Chinese (China)"},    {"zh-hant", "zh_TW", "", ""},
};

// Gives nullptr for a language without a row, so that the caller can report which listed language
// has no translation.
const Language* find_language(const std::string& apt) {
    for (const auto& l : kLanguages)
        if (apt == l.apt) return &l;
    return nullptr;
}

bool contains(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Children of another type are skipped by the cast. The returned row still belongs to the list, so
// the pointer is good only until the list is filled again.
LangRow* language_row(OOBEPages& pages, const std::string& apt) {
    for (Gtk::Widget* w : pages.language().lang_list->get_children())
        if (auto* row = dynamic_cast<LangRow*>(w); row && row->lang_code == apt) return row;
    return nullptr;
}

// Picks the language, and the locale on the variant page when one shows.
void choose(OOBEPages& pages, const std::string& apt, const std::string& locale) {
    // A failed ASSERT leaves only this helper, not the test that called it; the caller notices
    // through its own checks on the chosen locale and the visible page.
    LangRow* row = language_row(pages, apt);
    ASSERT_NE(row, nullptr) << apt;
    pages.language().lang_list->select_row(*row);
    row->activate();
    // A language with a single locale has nothing to choose from, so activating its row has
    // already led past the variant page.
    if (pages.stack.get_visible_child_name() != "locale_variant") return;
    for (Gtk::Widget* w : pages.language().locale_variant_list->get_children())
        if (auto* v = dynamic_cast<LocaleVariantRow*>(w); v && v->locale_code == locale) {
            pages.language().locale_variant_list->select_row(*v);
            v->activate();
            // Returning here keeps the failure below for the case where no row carries the wanted
            // locale.
            return;
        }
    ADD_FAILURE() << "no variant " << locale;
}

}  // namespace

TEST(ShippedTranslations, EachListedLanguageHasAFullLocaleThatItsOtherLocalesFallBackOn) {
    LangEnv env;
    env.use_staged_translations();
    auto pages = env.make_pages();  // no language packs: the built-in list
    int checked = 0;
    for (Gtk::Widget* w : pages->language().lang_list->get_children()) {
        const std::string apt = dynamic_cast<LangRow*>(w)->lang_code;
        if (apt == "en") continue;
        const Language* l = find_language(apt);
        ASSERT_NE(l, nullptr) << apt << " is listed but has no translation";
        std::vector<std::string> variants = pages->language().get_supported_locales_for_lang(apt);
        EXPECT_TRUE(contains(variants, l->main)) << l->main << " is not a locale of the system's list";
        EXPECT_EQ(pages->language().check_translation_status(l->main), "full") << l->main;
        // Tests for the empty string: ja, ko and zh-hant have no second locale in the table and
        // skip the fallback checks.
        if (*l->other) {
            EXPECT_TRUE(contains(variants, l->other)) << l->other;
            // "base" and not "base_incomplete" also sets a floor for the main file: it must hold
            // at least 80 percent of the keys in the English one. A translation that falls behind
            // fails here, although its own locale would still be graded "full".
            EXPECT_EQ(pages->language().check_translation_status(l->other), "base") << l->other;
            EXPECT_EQ(pages->language()._get_fallback_locale_display(l->other), l->fallback) << l->other;
        }
        ++checked;
    }
    // Matches the twelve table rows. Without the count, a language list that came out empty or
    // short would pass, as the loop would simply check less.
    EXPECT_EQ(checked, 12);
}

TEST(ShippedTranslations, AMainLocaleLeadsToTheKeyboardPageInItsLanguageAnotherToTheNotice) {
    struct Case {
        const char* apt;
        const char* locale;
        const char* page;
        const char* served_by;  // the translation the pages come out in
        const char* fallback;
    } cases[] = {
        {"de", "de_DE", "kbd", "de_DE", ""},
        {"de", "de_CH", "lang_translation_notice", "de_DE", "German (Germany)"},
        {"ja", "ja_JP", "kbd", "ja_JP", ""},  // the only Japanese locale: no variant page
        {"ar", "ar_EG", "kbd", "ar_EG", ""},
        {"ar", "ar_SA", "lang_translation_notice", "ar_EG", "Arabic (Egypt)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // A fresh environment for each case, because a choice changes the process's language
        // variables and the pages' shared state, and the next case must not start in the previous
        // language.
        LangEnv env;
        env.use_staged_translations();
        auto pages = env.make_pages();
        choose(*pages, c.apt, c.locale);
        EXPECT_EQ(pages->shared.selected_lang_code, c.locale);
        // Fatal, because the branches below read texts and buttons that exist only on the expected
        // page.
        ASSERT_EQ(pages->stack.get_visible_child_name().raw(), c.page);
        if (std::string(c.page) == "lang_translation_notice") {
            EXPECT_EQ(pages->shared.translation_status, "base");
            // The texts come in the order they stand on the page, so the indexes below depend on
            // the notice's layout: 0 title, 1 description, 3 the button that goes on.
            auto texts = texts_under(pages->language().page_lang_translation_notice.gobj());
            ASSERT_EQ(texts.size(), 4u);  // title, description, two buttons
            // Even the notice about a missing locale is in the fallback's language: for de_CH the
            // text must come from de_DE, not from English.
            EXPECT_EQ(texts[0], staged_text(c.served_by, "oobe.lang_notice.title"));
            EXPECT_EQ(texts[1], pellum::fill_placeholders(staged_text(c.served_by, "oobe.lang_notice.base_desc"),
                                                          {{"lang", pages->shared.selected_lang_name.value_or("")},
                                                           {"locale", c.locale},
                                                           {"fallback", c.fallback}}));
            // The comparison above would still hold if the translation had lost its {fallback}
            // placeholder, as both sides would lack the name. This makes sure the reader is really
            // told which locale serves.
            EXPECT_NE(texts[1].find(c.fallback), std::string::npos) << texts[1];
            EXPECT_EQ(texts[3], staged_text(c.served_by, "oobe.btn.continue"));
            // Found by its translated label, so the click goes to the same button whose text was
            // just checked.
            void* go_on = langtest::find_button(pages->language().page_lang_translation_notice.gobj(), texts[3]);
            ASSERT_NE(go_on, nullptr);
            gtk_button_clicked(GTK_BUTTON(go_on));
            ASSERT_EQ(pages->stack.get_visible_child_name(), "kbd");
        } else {
            EXPECT_EQ(pages->shared.translation_status, "full");
        }
        // Reached by both routes, directly or through the notice. For ar_SA, for example, the
        // keyboard page must show the texts of ar_EG.
        auto kbd = texts_under(pages->keyboard().page_kbd.gobj());
        EXPECT_TRUE(contains(kbd, staged_text(c.served_by, "oobe.kbd.title")));
        EXPECT_TRUE(contains(kbd, staged_text(c.served_by, "oobe.btn.next")));
    }
}

// A translation file that cannot be read counts as a missing one: the
// choice takes the "not translated yet" path instead of naming a fallback
// that the pages then do not use, and the translation component passes
// over it for the next file of the language.
#include <gtest/gtest.h>

#include "core/translation.hpp"
#include "lang_env.hpp"
#include "pages/language/lang_row.hpp"
#include "pages/language/language_step.hpp"
#include "pages/oobe_pages.hpp"

using langtest::LangEnv;

namespace {

TEST(UnreadableTranslation, ACutShortFileIsNoFallbackAndTheChoiceIsNotTranslatedYet) {
    for (const std::string& broken : {std::string("{\"oobe.btn.next\": \"Wei"), std::string("{\"a\": \"\xff\"}"),
                                     std::string("[\"a\"]")}) {
        SCOPED_TRACE(broken);
        LangEnv env;
        env.use_staged_english();
        env.locale_file("ja_JP.json", broken);
        env.apt_packages({"language-pack-ja"});
        env.generated_locales({"ja_JP.utf8"});
        auto pages = env.make_pages();
        for (Gtk::Widget* w : pages->language().lang_list->get_children()) {
            auto* row = dynamic_cast<LangRow*>(w);
            if (row && row->lang_code == "ja") {
                pages->language().lang_list->select_row(*row);
                row->activate();
            }
        }
        EXPECT_EQ(pages->shared.selected_lang_code, "ja_JP");
        EXPECT_EQ(pages->shared.translation_status, "none");
        EXPECT_EQ(pages->shared.fallback_locale_display, "English (United States)");
        EXPECT_EQ(pages->stack.get_visible_child_name(), "lang_unsupported");
    }
}

// The component takes the first file of the language that it can read, as
// the notice names it.
TEST(UnreadableTranslation, TheComponentPassesOverAFileItCannotRead) {
    LangEnv env("de_AT.UTF-8");
    env.locale_file("en_US.json", R"({"oobe.btn.next": "Next", "oobe.btn.back": "Back"})");
    env.locale_file("de_AT.json", R"({"oobe.btn.next": "Weit)");
    env.locale_file("de.json", "42");
    env.locale_file("de_CH.json", R"j({"oobe.btn.next": "Weiter (CH)"})j");
    env.locale_file("de_DE.json", R"({"oobe.btn.next": "Weiter"})");
    ASSERT_EQ(pellum::init_locale("locales"), 0);
    EXPECT_EQ(pellum::str_tr("oobe.btn.next"), "Weiter (CH)");
    EXPECT_EQ(pellum::str_tr("oobe.btn.back"), "Back");

    env.locale_file("de_CH.json", "");
    ASSERT_EQ(pellum::init_locale("locales"), 0);
    EXPECT_EQ(pellum::str_tr("oobe.btn.next"), "Weiter");

    // With no file of the language to read, the next language asked for
    // serves, here English.
    env.locale_file("de_DE.json", "{");
    ::setenv("LANGUAGE", "de:fr:en", 1);
    env.locale_file("fr.json", R"({"oobe.btn.next": "Suivant"})");
    ASSERT_EQ(pellum::init_locale("locales"), 0);
    EXPECT_EQ(pellum::str_tr("oobe.btn.next"), "Suivant");
}

}  // namespace

// Many language choices in one session: each rebuilds the keyboard, network
// and closing pages; what the rebuilds leave behind must not add up.
#include <gtest/gtest.h>

#include <cstdio>

#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "lang_env.hpp"
#include "pages/keyboard/keyboard_step.hpp"
#include "pages/language/lang_row.hpp"
#include "pages/language/language_step.hpp"
#include "pages/language/locale_variant_row.hpp"

using langtest::LangEnv;

namespace {

// Returns the first row of the wanted type that match accepts, or nullptr. Other children are
// skipped before match is called, so it gets a valid reference.
template <class Row>
Row* row_of(Gtk::ListBox& list, const std::function<bool(Row&)>& match) {
    for (Gtk::Widget* w : list.get_children())
        if (auto* row = dynamic_cast<Row*>(w); row && match(*row)) return row;
    return nullptr;
}

// The person picks `lang` on the language page and `locale` on the
// variant page, and the keyboard page fills its lists.
void choose(OOBEPages& pages, const std::string& lang, const std::string& locale) {
    LanguageStep& step = pages.language();
    // The previous round ended on the keyboard page, so each choice has to go back to the start.
    pages.stack.set_visible_child("lang");
    LangRow* row = row_of<LangRow>(*step.lang_list, [&](LangRow& r) { return r.lang_code == lang; });
    ASSERT_NE(row, nullptr) << lang;
    step.lang_list->select_row(*row);
    step.on_language_next();
    ASSERT_EQ(pages.stack.get_visible_child_name(), "locale_variant");
    LocaleVariantRow* variant = row_of<LocaleVariantRow>(
        *step.locale_variant_list, [&](LocaleVariantRow& r) { return r.locale_code == locale; });
    ASSERT_NE(variant, nullptr) << locale;
    step.locale_variant_list->select_row(*variant);
    step.on_locale_variant_next();
    ASSERT_EQ(pages.stack.get_visible_child_name(), "kbd");
    // The layout catalogue arrives while the main loop runs. Waiting for it puts the work of a
    // round inside that round, instead of letting unfinished loads pile up and blur the
    // measurement.
    ASSERT_TRUE(pellum::test::iterate_until([&] { return !pages.keyboard().catalogue_pending(); }));
    langtest::settle();
    // Makes sure the lists were really filled; rounds that built empty pages would measure too
    // little.
    ASSERT_GT(pages.keyboard().layout_list->get_children().size(), 1u);
}

}  // namespace

TEST(LanguageSwitches, FiveHundredChoicesGrowResidentMemoryByLessThanOneMiBAfterTheFirstFifty) {
    LangEnv env;
    env.use_staged_translations();
    env.apt_packages({"language-pack-de", "language-pack-en"});
    // Two locales for each language, so that the variant page appears in every round, as choose
    // requires.
    env.generated_locales({"C", "C.utf8", "POSIX", "de_AT.utf8", "de_DE.utf8", "en_GB.utf8", "en_US.utf8"});
    env.stubs.script("localectl", R"(case "${1:-}" in
  list-x11-keymap-layouts) printf '%s\n' at de gb us ;;
  list-x11-keymap-variants) printf '%s\n' nodeadkeys mac deadtilde ;;
esac)");
    auto pages = env.make_pages();
    Gtk::Window window;
    pages->main_window = &window;
    langtest::show_in_window(window, *pages, 1280, 800);

    std::vector<long> rss;
    const int kSwitches = 500;
    for (int i = 0; i < kSwitches; ++i) {
        // Alternating makes each round a real change of language.
        const bool german = i % 2 == 0;
        // An ASSERT inside choose only leaves choose; this wrapper ends the test as well.
        ASSERT_NO_FATAL_FAILURE(choose(*pages, german ? "de" : "en", german ? "de_DE" : "en_US"));
        // Samples after 50, 100 and so on up to 500 switches, ten values in all.
        if ((i + 1) % 50 == 0) {
            rss.push_back(pellum::test::resident_kib());
            std::printf("after %d switches: %ld KiB resident\n", i + 1, rss.back());
        }
    }
    window.remove();
    // The pages hold a pointer to the window, which was declared later and would be destroyed
    // first, so they are released here while it still exists.
    pages.reset();
#if defined(__SANITIZE_ADDRESS__)
    // Skips only the measurement; the 500 switches have already run under the sanitizer.
    GTEST_SKIP() << "resident memory under the address sanitizer holds its quarantine";
#else
    // The first sample already contains one-time costs such as caches. The limit of 1024 KiB over
    // the remaining 450 switches allows about 2.3 KiB for each.
    EXPECT_LT(rss.back() - rss.front(), 1024) << "from switch 50 to switch " << kSwitches;
#endif
}

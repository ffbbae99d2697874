// The language list as the user sees it, from stand-in apt-cache and locale.
#include <gtest/gtest.h>

#include <gtkmm/adjustment.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cstdio>

#include "lang_env.hpp"
#include "pages/keyboard/keyboard_step.hpp"
#include "pages/language/early_answers.hpp"
#include "pages/language/lang_row.hpp"
#include "pages/language/language_step.hpp"
#include "pages/oobe_pages.hpp"

using langtest::LangEnv;
using langtest::texts_under;

namespace {

// One list row reduced to plain values, so that a test can compare it with a literal.
struct Shown {
    std::string code, name;
    bool installed;
    std::vector<std::string> texts;
};

// ADD_FAILURE is used because the ASSERT macros return without a value and so do not compile in a
// function that returns one. A foreign row is reported and skipped, and the rest are still
// collected.
std::vector<Shown> rows_of(OOBEPages& pages) {
    std::vector<Shown> out;
    for (Gtk::Widget* w : pages.language().lang_list->get_children()) {
        auto* row = dynamic_cast<LangRow*>(w);
        if (!row) {
            ADD_FAILURE() << "a row that is not a language row";
            continue;
        }
        out.push_back({row->lang_code, row->lang_name, row->is_installed, texts_under(row->gobj())});
    }
    return out;
}

// The lines of the catalogue's own (other pages log theirs too).
std::string catalogue_lines(const std::string& out) {
    std::string kept;
    // Each piece keeps its newline, and a last line without one runs to the end of the text. For
    // "a\nb" the first piece is "a\n" with `end` at 2, and the second is "b" with `end` at 3,
    // which stops the loop.
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end + 1;
        std::string line = out.substr(start, end - start);
        if (line.find("language packs") != std::string::npos) kept += line;
        start = end;
    }
    return kept;
}

std::string selected_code(OOBEPages& pages) {
    auto* row = dynamic_cast<LangRow*>(pages.language().lang_list->get_selected_row());
    return row ? row->lang_code : "<none>";
}

}  // namespace

TEST(LanguagePage, ShowsTheCatalogueInOrderWithInstalledMarks) {
    LangEnv env;
    // Eleven packages make eight rows: the plain, -base, gnome and kde packages for de all fall
    // together into one, and zh-hant is known from its -base package alone.
    env.apt_packages({"language-pack-de", "language-pack-de-base", "language-pack-gnome-de", "language-pack-kde-de-base",
                      "language-pack-zh-hant-base", "language-pack-zh-hans", "language-pack-tp", "language-pack-xx-yy",
                      "language-pack-tr", "language-pack-ast", "language-pack-as"});
    // Any territory marks its language, so de_AT marks de. ast_ES must mark ast but not as, and
    // zh_TW must mark zh-hant but not zh-hans.
    env.generated_locales({"C", "C.utf8", "POSIX", "de_AT.utf8", "ast_ES.utf8", "zh_TW.utf8"});
    testing::internal::CaptureStdout();
    auto pages = env.make_pages();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Error fetching language packs"), std::string::npos);

    auto rows = rows_of(*pages);
    // Rows follow the order of their codes, except that tp comes last instead of before tr. A code
    // without a known name is shown in capitals, as with "as" and "xx-yy". Installed rows carry a
    // single label, the others a second one.
    const std::vector<Shown> want = {
        {"as", "AS", false, {"AS", "(Not Installed)"}},
        {"ast", "Asturianu", true, {"Asturianu"}},
        {"de", "Deutsch", true, {"Deutsch"}},
        {"tr", "Türkçe", false, {"Türkçe", "(Not Installed)"}},
        {"xx-yy", "XX-YY", false, {"XX-YY", "(Not Installed)"}},
        {"zh-hans", "中文（简体）", false, {"中文（简体）", "(Not Installed)"}},
        {"zh-hant", "中文（繁體）", true, {"中文（繁體）"}},
        {"tp", "Toki Pona", false, {"Toki Pona", "(Not Installed)"}},
    };
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rows[i].code, want[i].code) << i;
        EXPECT_EQ(rows[i].name, want[i].name) << i;
        EXPECT_EQ(rows[i].installed, want[i].installed) << rows[i].code;
        EXPECT_EQ(rows[i].texts, want[i].texts) << rows[i].code;
    }
    using Call = std::vector<std::string>;
    // Comparing the whole list of calls also proves that the search ran just once. For locale only
    // the first call is pinned.
    EXPECT_EQ(env.stubs.calls_of("apt-cache"), (std::vector<Call>{{"apt-cache", "search", "^language-pack-"}}));
    EXPECT_EQ(env.stubs.calls_of("locale").front(), (Call{"locale", "-a"}));
}

TEST(LanguagePage, FallsBackToThirteenLanguages) {
    const std::vector<std::string> codes = {"ar", "de", "en", "es", "fr", "it", "ja",
                                            "ko", "pt", "ru", "tr", "zh-hans", "zh-hant"};
    struct Case {
        const char* what;
        bool missing;
        std::vector<std::string> packages;
        int rc;
        bool error_line;
    } cases[] = {
        {"apt-cache missing", true, {}, 0, true},
        // Debian itself has no language-pack packages: the search succeeds empty.
        {"no language packs", false, {"firefox-esr-l10n-de"}, 0, false},
        {"search fails with a status", false, {}, 100, false},
        // Killed by a signal: it printed nothing, which is no failure of the search itself.
        {"search killed", false, {"language-pack-de"}, -9, false},
    };
    for (const auto& c : cases) {
        LangEnv env;
        if (c.missing) env.stubs.remove("apt-cache");
        else {
            env.apt_packages(c.packages);
            // Takes the place of the answer given just above, so the search prints nothing on its
            // standard output and fails.
            if (c.rc > 0) env.stubs.answer("apt-cache", "", c.rc, "E: broken cache\n");
            if (c.rc < 0) env.stubs.kill_with("apt-cache", "KILL");
        }
        // One locale with a codeset and one without: both have to mark their language in the
        // fallback list too.
        env.generated_locales({"tr_TR.UTF-8", "ja_JP"});
        testing::internal::CaptureStdout();
        auto pages = env.make_pages();
        std::string out = testing::internal::GetCapturedStdout();
        auto rows = rows_of(*pages);
        ASSERT_EQ(rows.size(), codes.size()) << c.what;
        for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(rows[i].code, codes[i]) << c.what;
        EXPECT_EQ(rows[0].name, "العربية");
        EXPECT_TRUE(rows[10].installed);  // tr
        EXPECT_TRUE(rows[6].installed);   // ja
        EXPECT_FALSE(rows[2].installed);  // en
        const std::string line = "Error fetching language packs: [Errno 2] No such file or directory: 'apt-cache'\n";
        // The first check wants the exact line for a missing command; the second makes sure that
        // the other cases print no differently worded error either.
        EXPECT_EQ(out.find(line) != std::string::npos, c.error_line) << c.what << ": " << out;
        EXPECT_EQ(out.find("Error fetching") != std::string::npos, c.error_line) << c.what;
    }
}

TEST(LanguagePage, ASearchPastItsTimeOutIsKilledAndTheFallbackUsed) {
    LangEnv env;
    auto pages = env.make_pages();
    env.apt_packages({"language-pack-de", "language-pack-tr"});
    env.stubs.sleep("apt-cache", 15);
    env.generated_locales({"de_DE.utf8"});
    testing::internal::CaptureStdout();
    auto entries = pages->language().get_all_languages();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Error fetching language packs: Command 'apt-cache' timed out\n");
    ASSERT_EQ(entries.size(), 13u);
    EXPECT_EQ(entries.front().apt_code, "ar");
    EXPECT_EQ(entries.back().apt_code, "zh-hant");
    EXPECT_TRUE(entries[1].is_installed);  // de, from the locale listing
    EXPECT_EQ(entries[1].display_name, "Deutsch");
}

TEST(LanguagePage, FailingLocaleListingMarksNothingInstalled) {
    LangEnv env;
    env.apt_packages({"language-pack-de", "language-pack-tr"});
    // The output names a German locale but the status is 1. Nothing may be marked, so the status
    // has to outweigh what was printed.
    env.stubs.answer("locale", "de_DE.utf8\n", 1);
    auto pages = env.make_pages();
    for (const auto& r : rows_of(*pages)) EXPECT_FALSE(r.installed) << r.code;
}

TEST(LanguagePage, PreselectsTheSystemLanguageByExactCode) {
    // The empty LANG stands for an unset variable and selects en. POSIX matches no row, and
    // neither does as_IN, because only ast is offered and a shared beginning is not a match.
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE.UTF-8", "de"},  {"ka_GE.UTF-8", "ka"},      {"zh_CN.UTF-8", "zh-hans"}, {"zh_HK.UTF-8", "zh-hant"},
        {"as_IN.UTF-8", "<none>"}, {"POSIX", "<none>"}, {"", "en"}, {"kab_DZ.UTF-8", "kab"},
    };
    for (const auto& [lang, want] : cases) {
        LangEnv env(lang);
        // ka and kab are both on offer, so a comparison by prefix could pick the wrong one of the
        // two.
        env.apt_packages({"language-pack-de", "language-pack-en", "language-pack-ka", "language-pack-kab",
                          "language-pack-ast", "language-pack-zh-hans", "language-pack-zh-hant"});
        auto pages = env.make_pages();
        EXPECT_EQ(selected_code(*pages), want) << lang;
    }
}

TEST(LanguagePage, DividersAboveEveryRowButTheFirst) {
    LangEnv env;
    env.apt_packages({"language-pack-de", "language-pack-fr", "language-pack-tr"});
    auto pages = env.make_pages();
    auto rows = pages->language().lang_list->get_children();
    ASSERT_EQ(rows.size(), 3u);
    auto* first = dynamic_cast<Gtk::ListBoxRow*>(rows[0]);
    // The header function must leave the first row bare, or a line would show at the top edge of
    // the frame.
    EXPECT_EQ(first->get_header(), nullptr);
    for (size_t i = 1; i < rows.size(); ++i) {
        auto* row = dynamic_cast<Gtk::ListBoxRow*>(rows[i]);
        Gtk::Widget* header = row->get_header();
        ASSERT_NE(header, nullptr);
        EXPECT_TRUE(header->get_style_context()->has_class("lang-divider"));
        int w = 0, h = 0;
        header->get_size_request(w, h);
        // A requested width of -1 means that none was set, so only the height of one pixel is
        // fixed.
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, 1);
    }
    // Asking again keeps the one divider a row has.
    auto* second = dynamic_cast<Gtk::ListBoxRow*>(rows[1]);
    // The pointers are compared because a newly made divider would look just the same.
    // Invalidating asks GTK to go through the headers again, and settling gives it time to do so.
    Gtk::Widget* before = second->get_header();
    pages->language().lang_list->invalidate_headers();
    langtest::settle();
    EXPECT_EQ(second->get_header(), before);
    // The list sits in a lang-frame box; rows carry lang-row boxes.
    auto* row_box = dynamic_cast<Gtk::ListBoxRow*>(rows[0])->get_child();
    EXPECT_TRUE(row_box->get_style_context()->has_class("lang-row"));
    EXPECT_TRUE(pages->language().page_lang.get_children().at(1)->get_style_context()->has_class("lang-frame"));
}

TEST(LanguagePage, ScrollsThePreselectedRowToTheMiddleOnce) {
    LangEnv env("tr_TR.UTF-8");
    std::vector<std::string> packs;
    // Two-letter codes from "aq" to "zq" make the list longer than the window, with rows on both
    // sides of tr; otherwise there would be nothing to scroll.
    for (char a = 'a'; a <= 'z'; ++a) packs.push_back(std::string("language-pack-") + a + "q");
    packs.push_back("language-pack-tr");  // after "aq".."sq", before "uq".."zq"
    env.apt_packages(packs);
    auto pages = env.make_pages();
    Gtk::Window win;
    langtest::show_in_window(win, *pages, 900, 700);
    auto* row = pages->language().lang_list->get_selected_row();
    ASSERT_NE(row, nullptr);
    // The parent of a scrolled list is the viewport, so the scrolled window is one level further
    // up.
    auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(pages->language().lang_list->get_parent()->get_parent());
    ASSERT_NE(scrolled, nullptr);
    // Half of the height left over beside the row goes above it. A row at 800 that is 40 high in a
    // view of 600 gives 800 - 280 = 520. The result is held at zero here and at the adjustment's
    // largest reachable value below.
    double want = std::max(0.0, row->get_allocation().get_y() -
                                    (scrolled->get_allocated_height() - row->get_allocation().get_height()) / 2.0);
    auto adj = scrolled->get_vadjustment();
    want = std::min(want, adj->get_upper() - adj->get_page_size());
    // Without this check, a list that never scrolled could pass with both values at zero.
    EXPECT_GT(want, 0.0);
    EXPECT_DOUBLE_EQ(adj->get_value(), want);
    // `win` is declared after `pages` and so is destroyed first. Taking the content out beforehand
    // ends the window's hold on a widget that the unique_ptr owns.
    win.remove();
}

// A package index with 100,000 language packs: the page lists the first
// 1,000 codes in its order and says so in one line.
TEST(LanguagePage, AHugePackageIndexIsListedUpToItsBound) {
    LangEnv env;
    // These two stand first in the answer but sort behind the q codes, so neither may appear among
    // the rows. They still count towards the 100002 in the logged line.
    std::string answer = "language-pack-zz-top - Translations\nlanguage-pack-tp - Translations\n";
    std::vector<std::string> plain;
    for (int i = 0; i < 100000; ++i) {
        char code[16];
        // Counts down from q99999 to q00000. A page that cut the list before sorting it would keep
        // the wrong end. The five fixed digits make text order equal to number order.
        std::snprintf(code, sizeof code, "q%05d", 99999 - i);
        plain.emplace_back(code);
        answer += "language-pack-" + plain.back() + " - Translations for " + plain.back() + "\n";
    }
    env.stubs.answer("apt-cache", answer);
    std::sort(plain.begin(), plain.end());
    testing::internal::CaptureStdout();
    auto pages = env.make_pages();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(catalogue_lines(out), "Listing the first 1000 of 100002 language packs\n");
    auto rows = rows_of(*pages);
    ASSERT_EQ(rows.size(), 1000u);
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].code, plain[i]) << i;
    // The last row is the thousandth code, q00999, shown in capitals because it has no known name.
    EXPECT_EQ(rows.back().name, "Q00999");
}

// The two commands asked when the wizard starts: the page's build takes
// their answers (waiting while they still run) and runs neither again.
TEST(LanguagePage, TheBuildTakesTheAnswersAskedAtStart) {
    LangEnv env("tr_TR.UTF-8");
    env.apt_packages({"language-pack-de", "language-pack-tr"});
    env.generated_locales({"de_DE.utf8"});
    // The search sees the environment the page build would give it.
    env.stubs.script("apt-cache", "echo \"$LANG $LANGUAGE\" >\"$dir/apt-cache.env\"; sleep 1; cat \"$dir/apt-cache.out\"");
    // Every localectl call gets this same answer, so the layouts and the variants both come from
    // these two lines.
    env.stubs.answer("localectl", "us\nde\n");
    early_answers::start_first_pages();
    // Waits only for locale and localectl. apt-cache sleeps for a second, so the build normally
    // meets a search that is still running and has to wait for it.
    ASSERT_TRUE(pellum::test::iterate_until(
        [&] { return env.stubs.calls_of("locale").size() == 1 && env.stubs.calls_of("localectl").size() == 2; }));
    testing::internal::CaptureStdout();
    auto pages = env.make_pages();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(catalogue_lines(out), "");
    auto rows = rows_of(*pages);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].code, "de");
    EXPECT_TRUE(rows[0].installed);
    // A count of one shows that the build took the early answer. A second entry would mean that it
    // had run the command itself.
    EXPECT_EQ(env.stubs.calls_of("apt-cache").size(), 1u);
    EXPECT_EQ(env.stubs.calls_of("locale").size(), 1u);
    // The test set LANG to tr_TR.UTF-8 and left LANGUAGE unset, yet the search saw English values.
    // The early run therefore has to set both for its command and not just pass on the desktop's.
    EXPECT_EQ(pellum::test::read_text(env.stubs.path() + "/apt-cache.env"), "en_US.UTF-8 en:en\n");
    // The keyboard page's first build: the layouts and the variants of us
    // (on the loop once their early runs end).
    ASSERT_TRUE(pellum::test::iterate_until([&] { return !pages->keyboard().catalogue_pending(); }));
    EXPECT_EQ(pages->keyboard().layout_list->get_children().size(), 2u);
    // One row more than the two lines of the answer, while the layout list has exactly two.
    EXPECT_EQ(pages->keyboard().variant_list->get_children().size(), 3u);
    EXPECT_EQ(env.stubs.calls_of("localectl").size(), 2u);

    // Later builds ask afresh, as before.
    env.stubs.remove("apt-cache");
    testing::internal::CaptureStdout();
    // With apt-cache gone, thirteen entries and the error line prove that the early answer was
    // used up by the first build. A kept answer would have given two languages again.
    EXPECT_EQ(pages->language().get_all_languages().size(), 13u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error fetching language packs: [Errno 2] No such file or directory: 'apt-cache'\n");
}

// An answer asked at start keeps the search's time-out, its line and its
// fall-back.
TEST(LanguagePage, ASearchAskedAtStartKeepsItsTimeOut) {
    LangEnv env;
    env.apt_packages({"language-pack-de"});
    // Has to be in place before the early start, so that the hanging run is the one the build
    // later takes.
    env.stubs.sleep("apt-cache", 15);
    early_answers::start_first_pages();
    testing::internal::CaptureStdout();
    auto pages = env.make_pages();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(catalogue_lines(out), "Error fetching language packs: Command 'apt-cache' timed out\n");
    EXPECT_EQ(rows_of(*pages).size(), 13u);
    // Still one call: a search that timed out early counts as answered and is not tried a second
    // time by the build.
    EXPECT_EQ(env.stubs.calls_of("apt-cache").size(), 1u);
}

/*
 * Checks the text functions that turn locale names, package search answers and locale listings
 * into the codes of the language list, and the arithmetic that centres a list row. Nearly
 * everything goes from literal input to an expected value, with no widgets and no outside
 * commands. Only the reading test touches the disk, and it captures standard output because
 * failures are reported there. Many inputs are near misses, such as as beside ast, and show where
 * a match has to stop.
 */
#include <gtest/gtest.h>

#include <map>

#include "harness/harness.hpp"
#include "pages/framed_list.hpp"
#include "pages/language/locale_codes.hpp"

using namespace langcodes;

// The codeset goes in front of a modifier, so sr_RS@latin becomes sr_RS.UTF-8@latin, while the
// territory part keeps the modifier. An empty code is no special case and yields just the suffix.
TEST(LocaleCodes, PartsOfACode) {
    struct Case {
        const char* code;
        const char* language;
        const char* territory;
        const char* utf8;
    } cases[] = {
        {"tr_TR", "tr", "TR", "tr_TR.UTF-8"},
        {"pt_BR", "pt", "BR", "pt_BR.UTF-8"},
        {"eo", "eo", "", "eo.UTF-8"},
        {"sr_RS@latin", "sr", "RS@latin", "sr_RS.UTF-8@latin"},
        {"ca_ES@valencia", "ca", "ES@valencia", "ca_ES.UTF-8@valencia"},
        {"ast_ES", "ast", "ES", "ast_ES.UTF-8"},
        {"", "", "", ".UTF-8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(language_part(c.code), c.language) << c.code;
        EXPECT_EQ(territory_part(c.code), c.territory) << c.code;
        EXPECT_EQ(with_utf8(c.code), c.utf8) << c.code;
    }
    // The language part also ends at an @ when there is no territory before it.
    EXPECT_EQ(language_part("tr_TR.UTF-8"), "tr");
    EXPECT_EQ(language_part("sr@latin"), "sr");
}

TEST(LocaleCodes, ListCodeOfASystemLocaleIsExactAndSplitsChineseByScript) {
    // Only the four territories CN, SG, TW and HK choose a script; zh_MO stays plain zh. A name
    // without an underscore, such as POSIX, comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"ka_GE", "ka"},      {"kab_DZ", "kab"},    {"zh_CN", "zh-hans"}, {"zh_SG", "zh-hans"},
        {"zh_TW", "zh-hant"}, {"zh_HK", "zh-hant"}, {"zh_MO", "zh"},      {"zh", "zh"},
        {"en_US", "en"},      {"POSIX", "POSIX"},   {"sr_RS@latin", "sr"}, {"zh_TW.UTF-8", "zh-hant"},
    };
    for (const auto& [locale, code] : cases) EXPECT_EQ(list_code_for_locale(locale), code) << locale;
}

TEST(LocaleCodes, LanguagePackCodesFromTheSearchAnswer) {
    const char* answer =
        "language-pack-de - translation updates for language German\n"
        "language-pack-de-base - translations for language German\n"
        "language-pack-gnome-de - GNOME translation updates for language German\n"
        "language-pack-kde-de-base - KDE translations for language German\n"
        "language-pack-zh-hans-base\tChinese (simplified)\r\n"
        "firefox-locale-de - German language pack for Firefox (language-pack-xx in description)\n"
        " language-pack-fr - an indented line is not a package line\n"
        "language-pack- - no code\n"
        "language-pack--base - only the removed parts\r"
        "language-pack-tp - Toki Pona\n";
    // The name must start its line, which rules out the indented line and the mention inside a
    // description. gnome and kde packages add no code of their own. A tab ends a name as a space
    // does, and a lone carriage return ends a line; otherwise tp would be lost behind the "--base"
    // line.
    std::set<std::string> want = {"de", "zh-hans", "tp"};
    EXPECT_EQ(language_pack_codes(answer), want);
    EXPECT_TRUE(language_pack_codes("").empty());
}

TEST(LocaleCodes, InstalledLanguagesFromLocaleListing) {
    EXPECT_TRUE(installed_languages("C\nC.utf8\nPOSIX\n").empty());
    // Chinese gives two entries, the bare language and the script that its territory implies.
    std::set<std::string> tw = {"zh", "zh-hant"};
    EXPECT_EQ(installed_languages("zh_TW.utf8\n"), tw);
    std::set<std::string> sg = {"zh", "zh-hans"};
    EXPECT_EQ(installed_languages("zh_SG.UTF-8\n"), sg);
    // Exact language parts: ast is not as; blanks trimmed; bare languages count.
    std::set<std::string> mixed = {"ast", "eo", "de", "sr"};
    EXPECT_EQ(installed_languages("  ast_ES.utf8  \neo\nde_DE\nsr_RS@latin\n\n"), mixed);
}

TEST(LocaleCodes, InstalledLocaleKeysAreNormalised) {
    std::set<std::string> want = {"de_de", "tr_tr", "sr_rs@latin", "c", "pt_br"};
    // Keys are in lower case and lose the codeset but keep the modifier, so sr_RS.utf8@latin
    // becomes sr_rs@latin. C is kept here, although the language listing above leaves it out.
    EXPECT_EQ(installed_locale_keys("de_DE.UTF-8\ntr_TR.utf8\nsr_RS.utf8@latin\nC\n pt_BR \n"), want);
}

TEST(LocaleCodes, SupportedLocalesOfALanguage) {
    const char* file =
        "de_DE.UTF-8 UTF-8\n"
        "de_DE ISO-8859-1\n"
        "de_DE.ISO-8859-15 ISO-8859-15\n"
        "de_AT.UTF-8 UTF-8\n"
        "as_IN UTF-8\n"
        "ast_ES.UTF-8 UTF-8\n"
        "\n"
        "single\n"
        "eo UTF-8\n"
        "zh_TW.UTF-8 UTF-8\n"
        "zh_CN.GB18030 GB18030\n"
        "zh_CN.GBK GBK\n"
        "zh_CN.UTF-8 UTF-8\n"
        "zh_HK.UTF-8 UTF-8\n"
        "zh_SG.UTF-8 UTF-8\n"
        "ca_ES.UTF-8 UTF-8\n"
        "ca_ES.UTF-8@valencia UTF-8\n"
        "sr_RS@latin UTF-8\n"
        "sr_RS UTF-8\n";
    using V = std::vector<std::string>;
    // The second column decides: de_DE has three lines, but only the UTF-8 one counts. Results
    // keep the order of the file.
    EXPECT_EQ(supported_locales(file, "de"), (V{"de_DE", "de_AT"}));
    EXPECT_EQ(supported_locales(file, "as"), (V{"as_IN"}));
    EXPECT_EQ(supported_locales(file, "zh-hans"), (V{"zh_CN", "zh_SG"}));
    EXPECT_EQ(supported_locales(file, "zh-hant"), (V{"zh_TW", "zh_HK"}));
    // The name is cut at the dot, so the @valencia behind the codeset goes too and the same locale
    // appears twice; repeats are kept. In sr_RS@latin there is no dot, so the modifier stays.
    EXPECT_EQ(supported_locales(file, "ca"), (V{"ca_ES", "ca_ES"}));
    EXPECT_EQ(supported_locales(file, "sr"), (V{"sr_RS@latin", "sr_RS"}));
    // The eo line is UTF-8 but has no territory, and that is enough to leave it out.
    EXPECT_TRUE(supported_locales(file, "eo").empty());
    EXPECT_TRUE(supported_locales(file, "xx").empty());
}

// The target is y - (view - h) / 2, and at least 0. For 400, 40 and 300 that is 400 - 130 = 270;
// for 120 it would be -10 and becomes 0. An odd spare height keeps its half pixel.
TEST(FramedList, ScrollTargetCentresTheRowAndNeverGoesNegative) {
    struct Case {
        double y, h, view, want;
    } cases[] = {
        {40, 40, 300, 0}, {400, 40, 300, 270}, {400, 40, 301, 269.5}, {800, 40, 300, 670}, {120, 40, 300, 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(framedlist::scroll_target(c.y, c.h, c.view), c.want) << c.y;
}

TEST(LocaleCodes, ReadingTheSupportedListReportsFailures) {
    pellum::test::TempDir d;
    using V = std::vector<std::string>;
    // In the bad byte case the first line takes 18 bytes and "de_" three more, so the faulty byte
    // is at position 21, counted from zero. Lines read before it are kept, while de_AT after it is
    // not.
    struct Case {
        const char* what;
        std::string content;  // "" with missing: no file
        bool missing;
        V want;
        const char* line;
    } cases[] = {
        {"missing", "", true, {}, "[OOBE] SUPPORTED parse error: [Errno 2] No such file or directory: '"},
        {"fine", "de_DE.UTF-8 UTF-8\nde_AT.UTF-8 UTF-8\n", false, V{"de_DE", "de_AT"}, nullptr},
        {"bad byte part-way", "de_DE.UTF-8 UTF-8\nde_\xff\xfe UTF-8\nde_AT.UTF-8 UTF-8\n", false, V{"de_DE"},
         "[OOBE] SUPPORTED parse error: 'utf-8' codec can't decode byte in position 21"},
    };
    for (const auto& c : cases) {
        std::string path = d / (std::string(c.what) + ".txt");
        if (!c.missing) pellum::test::write_text(path, c.content);
        testing::internal::CaptureStdout();
        V got = langcodes::read_supported_locales(path, "de");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, c.want) << c.what;
        // rfind from position 0 tests only how the output begins, since the path in the message
        // differs from run to run.
        if (c.line) EXPECT_EQ(out.rfind(c.line, 0), 0u) << c.what << ": " << out;
        else EXPECT_EQ(out, "") << c.what;
    }
    // A directory in place of the file.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(langcodes::read_supported_locales(d.path(), "de").empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("[OOBE] SUPPORTED parse error: ", 0), 0u);
}

TEST(LocaleCodes, FallbackLocaleNeverMakesUpAScriptTerritory) {
    const std::map<std::string, std::string> table = {{"kab", "kab_DZ"}, {"ga", "ga_IE"}};
    // The table comes first; without an entry the language doubles as its territory, as in eo_EO.
    // The two Chinese codes have fixed answers, and ca-valencia drops its second part, so neither
    // "HANS" nor "VALENCIA" ends up as a territory.
    const std::pair<const char*, const char*> cases[] = {
        {"kab", "kab_DZ"}, {"ga", "ga_IE"}, {"eo", "eo_EO"}, {"tr", "tr_TR"},
        {"zh-hans", "zh_CN"}, {"zh-hant", "zh_TW"}, {"ca-valencia", "ca_CA"},
    };
    for (const auto& [code, want] : cases) EXPECT_EQ(fallback_locale(code, table), want) << code;
}

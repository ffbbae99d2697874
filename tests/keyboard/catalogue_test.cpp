// Layout and variant lists from localectl, their fallbacks, and the names shown.
#include <csignal>
#include <gtest/gtest.h>

#include "harness/harness.hpp"
#include "core/text.hpp"
#include "kbd_fixtures.hpp"
#include "pages/keyboard/keyboard_catalogue.hpp"

namespace kc = keyboard_catalogue;
using pellum::test::StubDir;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Compared as a whole vector by the failure and time-out tests, so the order counts as well as the
// members. A change to the catalogue's own fallback has to be matched here.
const std::vector<std::string> kFallback = {"us", "tr", "de", "fr", "es", "it", "ru", "gb"};

// The expected list is what the fixture script prints when run directly, so the test follows the
// xkb data installed on the machine and needs no copied list.
TEST(KeyboardCatalogue, LayoutsFromTheXkbDataInTheOrderGiven) {
    kbdtest::Commands cmds;
    StubDir& stubs = cmds.stubs;
    kbdtest::xkb_localectl(stubs);
    CaptureStdout();
    std::vector<std::string> layouts = kc::all_layouts();
    // A listing that succeeds must print nothing; lines on stdout are kept for failures and
    // left-out names.
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(layouts, kbdtest::xkb_answer({"list-x11-keymap-layouts"}));
    // Guards the comparison above, which two empty lists would also pass.
    EXPECT_GT(layouts.size(), 90u);
    // Debian knows Arabic as "ara"; the wizard's tables name it "ar".
    EXPECT_NE(std::find(layouts.begin(), layouts.end(), "ara"), layouts.end());
    EXPECT_EQ(std::find(layouts.begin(), layouts.end(), "ar"), layouts.end());
    // ASSERT, because the next line indexes the log. xkb_answer starts the script by its path and
    // not through the stub, so it adds no entry and the count stays at one.
    ASSERT_EQ(stubs.calls().size(), 1u);
    EXPECT_EQ(stubs.calls()[0], (std::vector<std::string>{"localectl", "list-x11-keymap-layouts", "--no-pager"}));
}

TEST(KeyboardCatalogue, OutputIsTrimmedButNeitherSortedNorDeduplicated) {
    kbdtest::Commands cmds;
    StubDir& stubs = cmds.stubs;
    // Seven lines, four kinds of noise: "  tr\r" is trimmed to "tr", the empty, "\r" and "   "
    // lines vanish, "\tus  " gives "us", the second "tr" stays as a duplicate, and the last "ara"
    // counts although no newline ends it.
    stubs.answer("localectl", "  tr\r\n\n\tus  \n\r\nde\ntr\n   \nara");
    EXPECT_EQ(kc::all_layouts(), (std::vector<std::string>{"tr", "us", "de", "tr", "ara"}));
}

// The fallback hangs on the command failing, not on the list being empty: blank lines from a
// successful run are a valid answer with no layouts. The page's empty-list test relies on this.
TEST(KeyboardCatalogue, AnEmptyAnswerIsAnEmptyListNotTheFallback) {
    kbdtest::Commands cmds;
    StubDir& stubs = cmds.stubs;
    stubs.answer("localectl", "\n  \n");
    CaptureStdout();
    EXPECT_TRUE(kc::all_layouts().empty());
    EXPECT_EQ(GetCapturedStdout(), "");
}

// A name that is not UTF-8 can be neither shown nor written into the
// desktop's files: it is left out, with one line per listing.
TEST(KeyboardCatalogue, NamesThatAreNotUtf8AreLeftOutWithOneLine) {
    kbdtest::Commands cmds;
    StubDir& stubs = cmds.stubs;
    // Two names are broken: 0xff and 0xfe never occur in UTF-8, and a lone 0xc3 lacks its
    // continuation byte. 0xc3 0xa7 is a complete character and must survive. The literal is split
    // before "a" because the hex escape would otherwise take that letter as another digit.
    stubs.answer("localectl", "us\n\xff\xfeX\nde\n\xc3\n\xc3\xa7" "a\n");
    CaptureStdout();
    std::vector<std::string> layouts = kc::all_layouts();
    std::string out = GetCapturedStdout();
    EXPECT_EQ(layouts, (std::vector<std::string>{"us", "de", "\xc3\xa7" "a"}));
    EXPECT_EQ(out, "Ignoring 2 names from 'localectl list-x11-keymap-layouts --no-pager' that are not valid UTF-8\n");

    // These three bytes have the shape of a UTF-8 sequence but encode a surrogate, which UTF-8
    // forbids, so a check of lead and continuation bytes alone would let them through. With one
    // name left out the message turns to the singular.
    stubs.answer("localectl", "intl\n\xed\xa0\x80\n");
    CaptureStdout();
    kc::VariantList variants = kc::variants_for_layout("us");
    out = GetCapturedStdout();
    EXPECT_EQ(variants, (kc::VariantList{{"", "Default"}, {"intl", "International"}}));
    EXPECT_EQ(out, "Ignoring 1 name from 'localectl list-x11-keymap-variants us --no-pager' that is not valid UTF-8\n");
}

// Every way localectl can fail: the layout list falls back to eight layouts,
// the variant list to its default entry, each with one line.
struct Failure {
    // Becomes the suffix of the generated test name, so it may hold only letters, digits and
    // underscores and must be unique in the table.
    const char* name;
    // A plain function pointer: the lambdas in the table can be stored here only while they
    // capture nothing.
    void (*arrange)(StubDir&);
    // Searched for inside the printed line, so it need not be the whole message.
    const char* description;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Failure.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }


// "missing" arranges nothing, which works because Commands keeps the real localectl off PATH.
// "non_zero_exit" prints plausible layouts first, to show that output from a failed run is
// discarded. "printing_without_end" sends 2 << 20 = 2097152 bytes without a newline, to exceed the
// limit on captured output.
const Failure kFailures[] = {
    {"missing", [](StubDir&) {}, "[Errno 2] No such file or directory: 'localectl'"},
    {"non_zero_exit", [](StubDir& s) { s.answer("localectl", "us\nde\n", 1, "Failed to connect to bus\n"); },
     "returned non-zero exit status 1."},
    {"killed", [](StubDir& s) { s.kill_with("localectl", "KILL"); }, "died with signal 9"},
    {"printing_without_end", [](StubDir& s) { s.answer("localectl", std::string(size_t{2} << 20, 'a')); },
     "printed too much"},
};

// Carries no state of its own; it lets both tests below run against the four failures, eight runs
// in all.
class KeyboardCatalogueFailure : public testing::TestWithParam<Failure> {};

TEST_P(KeyboardCatalogueFailure, LayoutsFallBack) {
    kbdtest::Commands cmds;
    StubDir& stubs = cmds.stubs;
    // Must come after Commands is built, since that sets up the PATH on which the stub is found or
    // missed.
    GetParam().arrange(stubs);
    CaptureStdout();
    std::vector<std::string> layouts = kc::all_layouts();
    std::string out = GetCapturedStdout();
    EXPECT_EQ(layouts, kFallback);
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of the text.
    EXPECT_EQ(out.rfind("Error fetching keyboard layouts: ", 0), 0u) << out;
    EXPECT_NE(out.find(GetParam().description), std::string::npos) << out;
    // Exactly one newline: the failure is reported once, and what the command itself printed is
    // not passed on.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST_P(KeyboardCatalogueFailure, VariantsKeepOnlyTheDefault) {
    kbdtest::Commands cmds;
    StubDir& stubs = cmds.stubs;
    GetParam().arrange(stubs);
    CaptureStdout();
    kc::VariantList variants = kc::variants_for_layout("de");
    std::string out = GetCapturedStdout();
    // The "us" and "de" lines printed in the non-zero case must not turn up as variants; the entry
    // with the empty code is all that remains.
    EXPECT_EQ(variants, (kc::VariantList{{"", "Default"}}));
    EXPECT_EQ(out.rfind("Error fetching variants for de: ", 0), 0u) << out;
    EXPECT_NE(out.find(GetParam().description), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

INSTANTIATE_TEST_SUITE_P(Localectl, KeyboardCatalogueFailure, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyboardCatalogue, VariantsFromTheXkbDataWithNames) {
    kbdtest::Commands cmds;
    StubDir& stubs = cmds.stubs;
    kbdtest::xkb_localectl(stubs);
    kc::VariantList us = kc::variants_for_layout("us");
    std::vector<std::string> printed = kbdtest::xkb_answer({"list-x11-keymap-variants", "us"});
    // The extra entry is Default, which the catalogue puts in front of what localectl prints.
    // ASSERT, because the loop below reads us[i + 1] for every printed code.
    ASSERT_EQ(us.size(), printed.size() + 1);
    EXPECT_EQ(us[0], (std::pair<std::string, std::string>{"", "Default"}));
    for (size_t i = 0; i < printed.size(); ++i) EXPECT_EQ(us[i + 1].first, printed[i]);
    // A code that is not listed gives "<absent>", so a failure tells a missing variant from a
    // wrongly named one.
    auto name_of = [&](const std::string& code) {
        for (const auto& [c, n] : us)
            if (c == code) return n;
        return std::string("<absent>");
    };
    EXPECT_EQ(name_of("intl"), "International");
    EXPECT_EQ(name_of("dvorak-l"), "Dvorak Left-handed");
    EXPECT_EQ(name_of("chr"), "Cherokee");
    // Not in the wizard's table: the case rule.
    EXPECT_EQ(name_of("haw"), "Haw");
    EXPECT_EQ(stubs.calls_of("localectl")[0],
              (std::vector<std::string>{"localectl", "list-x11-keymap-variants", "us", "--no-pager"}));
}

// Every layout of the real data gets its variants in the printed order, each
// with a name; a layout without variants (localectl then fails) keeps Default.
TEST(KeyboardCatalogue, EveryLayoutOfTheXkbData) {
    kbdtest::Commands cmds;
    StubDir& stubs = cmds.stubs;
    kbdtest::xkb_localectl(stubs);
    // Counts the layouts with variants, because the loop would also pass if the script printed
    // none for any layout and each list held Default alone. The check at the end rules that out.
    size_t with_variants = 0;
    // Swallows the error lines of layouts without variants, for which localectl fails.
    CaptureStdout();
    for (const std::string& layout : kc::all_layouts()) {
        kc::VariantList got = kc::variants_for_layout(layout);
        std::vector<std::string> printed = kbdtest::xkb_answer({"list-x11-keymap-variants", layout});
        // For a layout without variants printed is empty, so exactly one entry is expected.
        ASSERT_EQ(got.size(), printed.size() + 1) << layout;
        EXPECT_EQ(got[0].second, "Default");
        for (size_t i = 0; i < printed.size(); ++i) {
            EXPECT_EQ(got[i + 1].first, printed[i]) << layout;
            EXPECT_FALSE(got[i + 1].second.empty()) << layout << " " << printed[i];
        }
        with_variants += printed.empty() ? 0 : 1;
    }
    GetCapturedStdout();
    EXPECT_GT(with_variants, 80u);
}

TEST(KeyboardCatalogue, LayoutNames) {
    // A code without a table entry is shown in capitals: "custom" gives "CUSTOM" and "gr" gives
    // "GR". "Us" gives "US" and not "English (US)", so the lookup minds case. An empty code stays
    // empty.
    const std::pair<const char*, const char*> cases[] = {
        {"us", "English (US)"},   {"gb", "English (UK)"},     {"uk", "English (UK)"},
        {"latam", "Español (Latin America)"}, {"tr", "Türkçe (Turkish)"}, {"cn", "中文 (Chinese)"},
        {"zh", "中文 (Chinese)"}, {"jp", "日本語 (Japanese)"}, {"ko", "한국어 (Korean)"},
        {"ca_multix", "Canadian Multilingual"}, {"gr", "GR"}, {"ara", "العربية (Arabic)"},
        {"custom", "CUSTOM"},     {"Us", "US"},               {"", ""},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(kc::layout_display_name(code), name) << code;
}

TEST(KeyboardCatalogue, VariantNames) {
    struct Case {
        const char *layout, *variant, *name;
    };
    // The layout can decide the name: "us" is "US (France)" under "fr" but plain "US" under "hr".
    // Pairs without an entry get a capital first letter and the rest in lower case, so "OADG109A"
    // under "us" becomes "Oadg109a", while "101_qwerty_comma" starts with a digit and stays as it
    // is. Lookups mind case, as "Sundeadkeys" and "sundeadkeys" show.
    const Case cases[] = {
        {"us", "", "Default"},          {"zz", "", "Default"},
        {"us", "intl", "International"}, {"fr", "us", "US (France)"},
        {"it", "us", "US (Italy)"},     {"hr", "us", "US"},
        {"us", "rus", "Russian (US)"},  {"cz", "rus", "Russian (Czech)"},
        {"se", "rus", "Russian (Sweden)"}, {"tr", "crh", "Crimean Tatar (Turkish Q)"},
        {"ua", "crh", "Crimean Tatar (Ukrainian Q)"}, {"ua", "crh_f", "Crimean Tatar (Ukrainian F)"},
        {"in", "eng", "English (India)"}, {"ca", "eng", "English (Canada)"},
        {"de", "T3", "T3"},             {"jp", "OADG109A", "OADG 109A"},
        {"jp", "oadg109a", "Oadg109a"}, {"us", "OADG109A", "Oadg109a"},
        {"is", "Sundeadkeys", "Sun Dead Keys"}, {"is", "sundeadkeys", "Sundeadkeys"},
        {"in", "tam_TAB", "Tamil (TAB)"}, {"in", "tam_tab", "Tam_tab"},
        {"in", "ben_gitanjali", "Bengali (Gitanjali)"}, {"tr", "ku", "Kurdish (Turkey)"},
        {"kr", "101_qwerty_dot", "101/104 (QWERTY, Period)"},
        {"hu", "101_qwerty_comma", "101_qwerty_comma"},
        {"lt", "mac", "Mac"},           {"lt", "nodeadkeys", "Nodeadkeys"},
        {"de", "mac_nodeadkeys", "Macintosh (No Dead Keys)"}, {"no", "smi", "Northern Saami"},
        {"ar", "digits", "Eastern Arabic Numerals"}, {"ara", "digits", "Eastern Arabic Numerals"},
    };
    for (const auto& c : cases) EXPECT_EQ(kc::variant_display_name(c.layout, c.variant), c.name) << c.layout << ":" << c.variant;
}

TEST(KeyboardCatalogue, FindLayoutUsesTheSystemNameOnlyWhereItsOwnIsMissing) {
    // With duplicates the first index wins.
    EXPECT_EQ(kc::find_layout({"us", "tr", "tr"}, "tr"), 1);
    EXPECT_EQ(kc::find_layout({"af", "ara", "us"}, "ar"), 1);
    // The exact name wins even where the system's name stands earlier in the list.
    EXPECT_EQ(kc::find_layout({"ara", "ar"}, "ar"), 1);
    // No other layout is substituted here; the caller gets -1 and must choose for itself.
    EXPECT_EQ(kc::find_layout({"af", "de"}, "us"), -1);
    EXPECT_EQ(kc::find_layout({}, "us"), -1);
}

// localectl hangs: killed after its time-out (10 s for layouts, 5 s for variants).
TEST(KeyboardCatalogueTimeout, AHangingLocalectlIsKilled) {
    kbdtest::Commands cmds;
    StubDir& stubs = cmds.stubs;
    // The shell notes its own pid and exec then turns that same process into sleep, so the noted
    // pid is the one the kill must reach. Appending keeps the pids of both calls, and 120 seconds
    // outlasts either time-out.
    stubs.script("localectl", "echo $$ >>\"$PELLUM_STUB_DIR/pids\"\nexec sleep 120\n");
    CaptureStdout();
    // The two calls run one after the other, so this test takes about 10 + 5 = 15 seconds.
    std::vector<std::string> layouts = kc::all_layouts();
    kc::VariantList variants = kc::variants_for_layout("us");
    std::string out = GetCapturedStdout();
    EXPECT_EQ(layouts, kFallback);
    EXPECT_EQ(variants, (kc::VariantList{{"", "Default"}}));
    EXPECT_EQ(out,
              "Error fetching keyboard layouts: Command 'localectl' timed out\n"
              "Error fetching variants for us: Command 'localectl' timed out\n");
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child that has
    // not been waited for still exists, so this also shows that the children were reaped.
    for (const std::string& pid : pellum::split_lines(pellum::test::read_text(stubs.path() + "/pids")))
        EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "stand-in " << pid << " still runs";
}

}  // namespace

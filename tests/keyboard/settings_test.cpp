// The compositor's init.conf and the input-language Pellum.locale.json, byte
// for byte, for each state the files can be found in.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "core/ini.hpp"
#include "harness/harness.hpp"
#include "pages/keyboard/keyboard_settings.hpp"

namespace ks = keyboard_settings;
namespace fs = std::filesystem;
using pellum::test::read_text;
using pellum::test::TempHome;
using pellum::test::write_text;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Relative to the temporary home, so a test must keep its TempHome alive for as long as it uses
// the path.
std::string conf_path(const TempHome& h) { return h / ".config/Talvex/Pellum.shell.data/init.conf"; }
std::string json_path(const TempHome& h) { return h / ".config/Talvex/Pellum.locale.json"; }

// The save reports its result as a line on standard output, so it runs between starting and ending
// a capture and that text becomes the return value. The file itself has to be checked separately
// through conf_path.
std::string save_wayfire(const std::string& layout, const std::string& variant) {
    CaptureStdout();
    ks::save_to_wayfire(layout, variant);
    return GetCapturedStdout();
}
std::string save_tovrel(const std::string& layout, const std::string& variant) {
    CaptureStdout();
    ks::save_to_tovrel(layout, variant);
    return GetCapturedStdout();
}

// Files beside the settings file other than itself: a failed or finished
// write leaves no temporary file behind.
std::vector<std::string> others_in(const std::string& dir, const std::string& keep) {
    // With the error_code overload a folder that is missing or can't be opened gives an empty
    // range instead of an exception, so an empty result alone does not prove that the folder
    // exists. The order of entries is unspecified; compare the result with more than one name only
    // after sorting.
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename() != keep) out.push_back(e.path().filename());
    return out;
}

// One row of the init.conf table: the file before a save and the exact bytes expected after it.
// The name becomes part of the test name, so it must be unique in its table and hold just letters,
// digits and underscores.
struct ConfCase {
    const char* name;
    // nullopt means there is no file, while an empty string means a file of zero bytes. The two
    // give different results: the empty file ends up with a blank line before [input], the missing
    // one does not.
    std::optional<std::string> before;
    std::string after;  // for layout tr, variant f
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a dump
// of the struct.
void PrintTo(const ConfCase& c, std::ostream* os) { *os << c.name; }


// Without an [input] section, a newline and the section are appended: after "plugins = cube" that
// newline just ends the line, after "mode = auto\n" it makes a blank one. In a section that
// another header ends, missing keys go right before that header. In one that runs to the end of
// the file, a missing layout goes right below the header and a missing variant on the second line
// below it, so "rate, delay, layout" becomes "rate, variant, delay, layout". That spot moves down
// when it would split an entry from its continuation lines.
const ConfCase kConfCases[] = {
    {"no_file", std::nullopt, "[input]\nxkb_layout = tr\nxkb_variant = f\n"},
    {"empty_file", "", "\n[input]\nxkb_layout = tr\nxkb_variant = f\n"},
    {"no_input_section", "[core]\nplugins = cube\n\n[output]\nmode = auto\n",
     "[core]\nplugins = cube\n\n[output]\nmode = auto\n\n[input]\nxkb_layout = tr\nxkb_variant = f\n"},
    {"no_input_section_no_final_newline", "[core]\nplugins = cube",
     "[core]\nplugins = cube\n[input]\nxkb_layout = tr\nxkb_variant = f\n"},
    {"section_in_the_middle_settings_replaced_in_place",
     "[core]\na = 1\n[input]\n  xkb_variant = intl # mine\n  xkb_layout=us\nkb_repeat_rate = 40\n[output]\nb = 2\n",
     "[core]\na = 1\n[input]\nxkb_variant = f\nxkb_layout = tr\nkb_repeat_rate = 40\n[output]\nb = 2\n"},
    // Indented deeper than the entry above, a line continues its value.
    {"deeper_line_is_part_of_the_value_above",
     "[core]\na = 1\n[input]\nxkb_layout=us\n  xkb_variant = intl # mine\nkb_repeat_rate = 40\n[output]\nb = 2\n",
     "[core]\na = 1\n[input]\nxkb_layout = tr\nkb_repeat_rate = 40\nxkb_variant = f\n[output]\nb = 2\n"},
    {"new_line_not_between_an_entry_and_its_further_lines", "[input]\nrate = 1\n  2\n\n  3\nxkb_layout = us\n",
     "[input]\nrate = 1\n  2\n\n  3\nxkb_variant = f\nxkb_layout = tr\n"},
    {"indented_keys_keep_their_reading", "[input]\n  xkb_layout = us\n  rate = 1\n",
     "[input]\n  xkb_layout = tr\n  xkb_variant = f\n  rate = 1\n"},
    {"section_in_the_middle_without_settings", "[input]\nkb_repeat_rate = 40\n\n[output]\nb = 2\n",
     "[input]\nkb_repeat_rate = 40\n\nxkb_layout = tr\nxkb_variant = f\n[output]\nb = 2\n"},
    {"section_at_the_end_other_keys_only", "[core]\n[input]\nkb_repeat_rate = 40\nkb_repeat_delay = 400\n",
     "[core]\n[input]\nxkb_layout = tr\nxkb_variant = f\nkb_repeat_rate = 40\nkb_repeat_delay = 400\n"},
    {"section_at_the_end_layout_first_no_variant", "[input]\nxkb_layout = us\nkb_repeat_rate = 40\n",
     "[input]\nxkb_layout = tr\nxkb_variant = f\nkb_repeat_rate = 40\n"},
    {"section_at_the_end_layout_further_down", "[input]\nkb_repeat_rate = 40\nkb_repeat_delay = 400\nxkb_layout = us\n",
     "[input]\nkb_repeat_rate = 40\nxkb_variant = f\nkb_repeat_delay = 400\nxkb_layout = tr\n"},
    {"section_at_the_end_variant_only", "[input]\nkb_repeat_rate = 40\nxkb_variant = intl\n",
     "[input]\nxkb_layout = tr\nkb_repeat_rate = 40\nxkb_variant = f\n"},
    {"header_is_the_last_line_without_newline", "[core]\na = 1\n[input]",
     "[core]\na = 1\n[input]\nxkb_layout = tr\nxkb_variant = f\n"},
    {"layout_in_another_section_stays", "[keyboard]\nxkb_layout = us\n[input]\nkb_repeat_rate = 40\n",
     "[keyboard]\nxkb_layout = us\n[input]\nxkb_layout = tr\nxkb_variant = f\nkb_repeat_rate = 40\n"},
    {"two_layout_settings", "[input]\nxkb_layout = us\nxkb_layout = de\nxkb_variant = \n",
     "[input]\nxkb_layout = tr\nxkb_layout = tr\nxkb_variant = f\n"},
    {"longer_key_is_another_key_commented_ones_stay", "[input]\nxkb_layouts = us,de\n# xkb_variant = intl\n;xkb_layout = fr\n",
     "[input]\nxkb_layout = tr\nxkb_variant = f\nxkb_layouts = us,de\n# xkb_variant = intl\n;xkb_layout = fr\n"},
    {"keys_in_other_case_or_with_a_colon", "[input]\nXKB_Layout: us\nXkb_Variant = intl\n",
     "[input]\nxkb_layout = tr\nxkb_variant = f\n"},
    {"further_lines_of_a_setting_go_with_it", "[input]\nxkb_layout = us\n    de\nrate = 1\n",
     "[input]\nxkb_layout = tr\nxkb_variant = f\nrate = 1\n"},
    // The reader takes the header up to its last "]"; a second [input]
    // would make the file unreadable.
    {"header_with_trailing_text_is_the_input_section", "[input] # mine\nxkb_layout = us\n[core]\n",
     "[input] # mine\nxkb_layout = tr\nxkb_variant = f\n[core]\n"},
    {"byte_order_mark_before_the_header", "\xef\xbb\xbf[input]\nxkb_layout = us\n[core]\nplugins = cube\n",
     "\xef\xbb\xbf[input]\nxkb_layout = tr\nxkb_variant = f\n[core]\nplugins = cube\n"},
    {"other_case_header_ends_the_section", "[input]\nkb_repeat_rate = 40\n[INPUT]\nxkb_layout = us\n",
     "[input]\nkb_repeat_rate = 40\nxkb_layout = tr\nxkb_variant = f\n[INPUT]\nxkb_layout = us\n"},
    {"second_input_header_keeps_the_section_open", "[input]\nkb_repeat_rate = 40\n[input]\nxkb_layout = us\n",
     "[input]\nkb_repeat_rate = 40\nxkb_variant = f\n[input]\nxkb_layout = tr\n"},
    {"indented_header_and_settings", "  [input]\t\n\txkb_layout = us\n   xkb_variant=intl\n[core]\n",
     "  [input]\t\nxkb_layout = tr\nxkb_variant = f\n[core]\n"},
    {"unicode_white_space_counts", "\u00a0[input]\u3000\n\u2003xkb_layout = us\n",
     "\u00a0[input]\u3000\nxkb_layout = tr\nxkb_variant = f\n"},
    {"crlf_becomes_lf", "[core]\r\na = 1\r\n[input]\r\nxkb_layout = us\r\nxkb_variant = \r\n",
     "[core]\na = 1\n[input]\nxkb_layout = tr\nxkb_variant = f\n"},
    {"lone_cr_becomes_lf", "[input]\rxkb_layout = us\rrate = 1",
     "[input]\nxkb_layout = tr\nxkb_variant = f\nrate = 1"},
    {"other_text_is_kept_raw", "# Pellum shell  \n[core]  \nname = Ça va\t\n[input]\nxkb_variant = x\n",
     "# Pellum shell  \n[core]  \nname = Ça va\t\n[input]\nxkb_layout = tr\nxkb_variant = f\n"},
};

// Adds no state of its own; it just gives the test body access to the current row through
// GetParam.
class WayfireConfig : public testing::TestWithParam<ConfCase> {};

// Checks a row in three rounds on the same file: the first save against the expected bytes, a
// repeat of it, and a change of layout. The later rounds start from what the earlier ones wrote,
// so their order matters.
TEST_P(WayfireConfig, RewrittenExactlyAndStable) {
    TempHome home;
    // The Wayfire save does not create this folder, so without this step the rows would end in its
    // error line.
    fs::create_directories(home / ".config/Talvex/Pellum.shell.data");
    const ConfCase& c = GetParam();
    if (c.before) write_text(conf_path(home), *c.before);

    EXPECT_EQ(save_wayfire("tr", "f"), "Saved keyboard to Wayfire config: tr (f)\n");
    EXPECT_EQ(read_text(conf_path(home)), c.after);
    // A file the reader took before reads as the choice afterwards (the
    // desktop's reader passes over a byte-order mark).
    auto readable = [](std::string text) -> std::optional<pellum::Ini> {
        // rfind with position 0 matches just at the start, so this is a prefix test; the three
        // bytes are the UTF-8 form of the byte-order mark.
        if (text.rfind("\xef\xbb\xbf", 0) == 0) text.erase(0, 3);
        try {
            return pellum::Ini::parse(text);
        } catch (const pellum::Ini::Error&) {
            return std::nullopt;
        }
    };
    // Rows whose starting text the parser rejects get the byte comparisons but not these checks. A
    // row without a file counts as readable, since the save then writes a fresh one.
    if (!c.before || readable(*c.before)) {
        std::optional<pellum::Ini> after = readable(c.after);
        // An ASSERT rather than an EXPECT, because the lines below dereference the optional.
        ASSERT_TRUE(after) << c.after;
        EXPECT_EQ(after->get("input", "xkb_layout"), "tr");
        EXPECT_EQ(after->get("input", "xkb_variant"), "f");
        // The same sections, [input] added when there was none.
        std::vector<std::string> names, want;
        // Names are collected in file order and compared as lists, so a moved, lost or doubled
        // section fails the test as well.
        for (const auto& sec : after->sections()) names.push_back(sec.name());
        if (c.before) {
            // The enclosing condition has already parsed this same text with success, so the
            // result is used without another check.
            const std::optional<pellum::Ini> before = readable(*c.before);
            for (const auto& sec : before->sections()) want.push_back(sec.name());
        }
        // A new section is appended to the file, so its name is expected last: core, output
        // becomes core, output, input.
        if (std::find(want.begin(), want.end(), "input") == want.end()) want.push_back("input");
        EXPECT_EQ(names, want);
    }
    // The same choice again changes nothing.
    save_wayfire("tr", "f");
    // Guards against a second copy of the inserted lines: on this run the save has to find the
    // ones it added and replace them where they are.
    EXPECT_EQ(read_text(conf_path(home)), c.after);
    // Another layout changes only the layout lines.
    save_wayfire("de", "f");
    std::string expected = c.after;
    // Replaces every match, which the row with two layout settings needs. 16 is the length of
    // "xkb_layout = tr\n" with its newline, and the loop ends because the new text no longer
    // matches. Indentation before the key survives, and a layout of us in another section is not
    // touched.
    for (size_t at; (at = expected.find("xkb_layout = tr\n")) != std::string::npos;)
        expected.replace(at, 16, "xkb_layout = de\n");
    EXPECT_EQ(read_text(conf_path(home)), expected);
    EXPECT_TRUE(others_in(home / ".config/Talvex/Pellum.shell.data", "init.conf").empty());
}

// The last argument names each instance after its row instead of its index, which keeps test
// filters stable when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Before, WayfireConfig, testing::ValuesIn(kConfCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty variant has to overwrite the old one. If the line were left alone, nodeadkeys would
// stay in force for the us layout; the key is kept with nothing after "= ".
TEST(WayfireConfigFile, EmptyVariant) {
    TempHome home;
    fs::create_directories(home / ".config/Talvex/Pellum.shell.data");
    write_text(conf_path(home), "[input]\nxkb_layout = de\nxkb_variant = nodeadkeys\n");
    EXPECT_EQ(save_wayfire("us", ""), "Saved keyboard to Wayfire config: us ()\n");
    EXPECT_EQ(read_text(conf_path(home)), "[input]\nxkb_layout = us\nxkb_variant = \n");
}

// A save that puts a new file in the old one's place has to carry the permissions over, or the
// file would take on those of the new one.
TEST(WayfireConfigFile, ModeIsKept) {
    TempHome home;
    fs::create_directories(home / ".config/Talvex/Pellum.shell.data");
    write_text(conf_path(home), "[input]\n");
    ::chmod(conf_path(home).c_str(), 0640);
    save_wayfire("tr", "");
    struct stat st{};
    ASSERT_EQ(::stat(conf_path(home).c_str(), &st), 0);
    // st_mode also holds the file type, so a regular file reads as 0100640; the mask leaves the
    // permission and set-id bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(WayfireConfigFile, MissingDirectoryIsNotCreated) {
    TempHome home;
    // Creates the parent but not Pellum.shell.data, so the missing last folder is what makes the
    // save fail.
    fs::create_directories(home / ".config/Talvex");
    std::string out = save_wayfire("tr", "f");
    // Tests just the fixed prefix and streams the full text, since the rest of the line depends on
    // the temporary path.
    EXPECT_EQ(out.rfind("Error saving keyboard to Wayfire: ", 0), 0u) << out;
    EXPECT_NE(out.find("No such file or directory"), std::string::npos) << out;
    EXPECT_FALSE(pellum::test::exists(home / ".config/Talvex/Pellum.shell.data"));
    // The second file does not depend on the first.
    EXPECT_EQ(save_tovrel("tr", "f"), "Saved keyboard to tovrel config: tr-f\n");
}

// Cases where init.conf cannot be rewritten: it stays exactly as it was.
TEST(WayfireConfigFile, UnreadableOrInvalidFileIsLeftAlone) {
    TempHome home;
    const std::string dir = home / ".config/Talvex/Pellum.shell.data";
    fs::create_directories(dir);

    // The bytes ff and fe never occur in UTF-8. The space after them also ends the hex escape,
    // which would otherwise take in the letters of "bad" as further digits.
    write_text(conf_path(home), "[input]\nname = \xff\xfe bad\nxkb_layout = us\n");
    std::string out = save_wayfire("tr", "f");
    EXPECT_EQ(out.rfind("Error saving keyboard to Wayfire: ", 0), 0u) << out;
    EXPECT_EQ(read_text(conf_path(home)), "[input]\nname = \xff\xfe bad\nxkb_layout = us\n");

    // Overlong and surrogate encodings are not UTF-8 either.
    for (const char* bad : {"[input]\n\xc0\xaf\n", "[input]\n\xed\xa0\x80\n", "[input]\n\xe2\x82"}) {
        // In turn: c0 af spells "/" in two bytes where one is enough, ed a0 80 encodes the
        // surrogate U+D800, and e2 82 breaks off a three-byte sequence at the end of the file.
        write_text(conf_path(home), bad);
        EXPECT_EQ(save_wayfire("tr", "f").rfind("Error saving keyboard to Wayfire: ", 0), 0u);
        EXPECT_EQ(read_text(conf_path(home)), bad);
    }

    // The file has to go first, as a directory can't be created under a name that a regular file
    // holds.
    fs::remove(conf_path(home));
    fs::create_directory(conf_path(home));  // a folder where the file should be
    EXPECT_EQ(save_wayfire("tr", "f").rfind("Error saving keyboard to Wayfire: ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(conf_path(home)));
    EXPECT_TRUE(others_in(dir, "init.conf").empty());
}

// The tovrel save normally creates the Talvex folder, but here a regular file holds that name.
// Both saves must report the failure and leave that file's text as it was.
TEST(WayfireConfigFile, AFileInPlaceOfTheTalvexFolder) {
    TempHome home;
    fs::create_directories(home / ".config");
    write_text(home / ".config/Talvex", "not a folder\n");
    EXPECT_EQ(save_wayfire("tr", "f").rfind("Error saving keyboard to Wayfire: ", 0), 0u);
    std::string out = save_tovrel("tr", "f");
    EXPECT_EQ(out.rfind("Error saving keyboard to tovrel: ", 0), 0u) << out;
    // Exactly one newline means the failure is reported as a single line, with nothing printed
    // after it.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(read_text(home / ".config/Talvex"), "not a folder\n");
}

// A write that fails half way (here: the file-size limit, as a full disk
// would) leaves the old file whole and no temporary file behind.
TEST(KeyboardSettingsFiles, FailedWriteKeepsTheOldFile) {
    // Both files start out valid and small, so the size limit set further down is what makes the
    // saves fail, not their contents.
    TempHome home;
    const std::string dir = home / ".config/Talvex/Pellum.shell.data";
    fs::create_directories(dir);
    const std::string conf = "[input]\nxkb_layout = us\n";
    const std::string json = "{\"a\": 1}";
    write_text(conf_path(home), conf);
    write_text(json_path(home), json);

    struct rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process. Ignored, it lets the oversized write return an error
    // that the save can handle and report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Starting from a copy keeps the hard limit, so the soft limit can be raised back afterwards
    // without privileges.
    struct rlimit small = old;
    // Room for the captured log lines, not for the new contents.
    small.rlim_cur = 2048;
    // The layout name alone is twice the 2048-byte limit, so neither new file can fit, whatever
    // else it holds.
    const std::string layout(4096, 'x');
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The results are kept in strings and checked after the limit and the handler are restored, so
    // that the test's own output does not run under the limit.
    std::string out_conf = save_wayfire(layout, "f");
    std::string out_json = save_tovrel(layout, "f");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(out_conf.rfind("Error saving keyboard to Wayfire: ", 0), 0u) << out_conf;
    EXPECT_EQ(out_json.rfind("Error saving keyboard to tovrel: ", 0), 0u) << out_json;
    EXPECT_EQ(read_text(conf_path(home)), conf);
    EXPECT_EQ(read_text(json_path(home)), json);
    EXPECT_TRUE(others_in(dir, "init.conf").empty());
    // The data folder lies beside the JSON file and was made by this test, so it is the one other
    // name expected here.
    EXPECT_EQ(others_in(home / ".config/Talvex", "Pellum.locale.json"), std::vector<std::string>{"Pellum.shell.data"});
}

// One row of the JSON table. Unlike the init.conf rows, it carries its own layout and variant,
// because the entry joins the two and an empty variant leaves a trailing dash, as in "us-".
struct JsonCase {
    const char* name;
    std::optional<std::string> before;
    std::string layout, variant;
    std::string after;
};
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }


const JsonCase kJsonCases[] = {
    {"no_file", std::nullopt, "tr", "f", "{\n    \"kbd_layouts\": [\n        \"tr-f\"\n    ]\n}"},
    {"empty_variant", std::nullopt, "us", "", "{\n    \"kbd_layouts\": [\n        \"us-\"\n    ]\n}"},
    {"other_members_keep_their_place",
     "{\"theme\":\"açık\",\"kbd_layouts\":[\"us-\",\"de-\",\"fr-\"],\"n\":1.5,\"big\":12345678901234567890,"
     "\"neg\":-42,\"nested\":{\"a\":[],\"b\":{},\"c\":[true,false,null]}}",
     "tr", "f",
     "{\n    \"theme\": \"a\\u00e7\\u0131k\",\n    \"kbd_layouts\": [\n        \"tr-f\"\n    ],\n    \"n\": 1.5,\n"
     "    \"big\": 12345678901234567890,\n    \"neg\": -42,\n    \"nested\": {\n        \"a\": [],\n        \"b\": {},\n"
     "        \"c\": [\n            true,\n            false,\n            null\n        ]\n    }\n}"},
    {"member_added_last", "{\"layout_switch\": \"alt_shift\"}", "de", "nodeadkeys",
     "{\n    \"layout_switch\": \"alt_shift\",\n    \"kbd_layouts\": [\n        \"de-nodeadkeys\"\n    ]\n}"},
    {"any_old_value_replaced", "{\"kbd_layouts\": {\"x\": 1}}", "us", "intl",
     "{\n    \"kbd_layouts\": [\n        \"us-intl\"\n    ]\n}"},
    {"empty_object", "{}", "us", "", "{\n    \"kbd_layouts\": [\n        \"us-\"\n    ]\n}"},
    {"duplicate_member_last_value_first_place", "{\"a\": 1, \"b\": 2, \"a\": 3}", "us", "",
     "{\n    \"a\": 3,\n    \"b\": 2,\n    \"kbd_layouts\": [\n        \"us-\"\n    ]\n}"},
    {"string_escapes", "{\"s\": \"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0001\\u007f\\u00e9\\ud83d\\ude00 \\u2028\"}", "us", "",
     "{\n    \"s\": \"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0001\\u007f\\u00e9\\ud83d\\ude00 \\u2028\",\n"
     "    \"kbd_layouts\": [\n        \"us-\"\n    ]\n}"},
    {"raw_utf8_in_strings", "{\"s\": \"é😀\"}", "us", "",
     "{\n    \"s\": \"\\u00e9\\ud83d\\ude00\",\n    \"kbd_layouts\": [\n        \"us-\"\n    ]\n}"},
    {"integers_wider_than_64_bits_keep_every_digit",
     "{\"big\": 123456789012345678901234567890, \"neg\": -9223372036854775809, \"in\": [1e2, 18446744073709551616]}",
     "us", "",
     "{\n    \"big\": 123456789012345678901234567890,\n    \"neg\": -9223372036854775809,\n    \"in\": [\n"
     "        100.0,\n        18446744073709551616\n    ],\n    \"kbd_layouts\": [\n        \"us-\"\n    ]\n}"},
};

class TovrelConfig : public testing::TestWithParam<JsonCase> {};

// The JSON counterpart of the Wayfire test. There is no parsing step, because the exact text in
// the table already fixes the content.
TEST_P(TovrelConfig, RewrittenExactlyAndStable) {
    TempHome home;
    const JsonCase& c = GetParam();
    if (c.before) write_text(json_path(home), *c.before);

    // The message is built with kbd_entry, but the table spells out the joined entry by hand, so a
    // change in how the two parts are joined still shows up in the next check.
    EXPECT_EQ(save_tovrel(c.layout, c.variant), "Saved keyboard to tovrel config: " + ks::kbd_entry(c.layout, c.variant) + "\n");
    EXPECT_EQ(read_text(json_path(home)), c.after);
    // The second save reads the first one's output, which shows that the entry is replaced, not
    // added to, and that the escapes and numbers written are read back to the same text.
    save_tovrel(c.layout, c.variant);
    EXPECT_EQ(read_text(json_path(home)), c.after);
    EXPECT_TRUE(others_in(home / ".config/Talvex", "Pellum.locale.json").empty());
}

INSTANTIATE_TEST_SUITE_P(Before, TovrelConfig, testing::ValuesIn(kJsonCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Differs from the Wayfire save, which fails when its own folder is missing.
TEST(TovrelConfigFile, CreatesTheTalvexFolder) {
    TempHome home;
    EXPECT_EQ(save_tovrel("tr", "f"), "Saved keyboard to tovrel config: tr-f\n");
    EXPECT_TRUE(fs::is_directory(home / ".config/Talvex"));
}

// Not a JSON object, or not readable: the error line and the file untouched.
TEST(TovrelConfigFile, InvalidFileIsLeftAlone) {
    // Covers text that is no JSON at all, valid JSON whose top level is not an object, and near
    // misses such as a trailing comma, a comment or a missing brace. An empty file belongs here
    // too: unlike a missing file, it is not taken as a fresh start.
    const char* bad[] = {"", "   \n", "{\"a\": 1,}", "[\"us-\"]", "\"text\"", "{\"a\": 1} trailing",
                         "{\"a\": \"\xff\"}", "{// comment\n}", "{\"a\": 1"};
    for (const char* before : bad) {
        // A new home for each text, so no case sees what an earlier one left behind.
        TempHome home;
        write_text(json_path(home), before);
        std::string out = save_tovrel("tr", "f");
        EXPECT_EQ(out.rfind("Error saving keyboard to tovrel: ", 0), 0u) << before << " -> " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(read_text(json_path(home)), before);
    }
    TempHome home;
    // Makes the JSON path itself a directory, along with its parents.
    fs::create_directories(json_path(home));  // a folder where the file should be
    EXPECT_EQ(save_tovrel("tr", "f").rfind("Error saving keyboard to tovrel: ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(json_path(home)));
}

// Nesting deep enough to exhaust the stack is refused like any malformed
// file; ordinary depths are written back whole.
TEST(TovrelConfigFile, NestingDepth) {
    // nested(2) gives {"a": [[]]}: n arrays inside one another, the innermost empty.
    auto nested = [](size_t n) { return "{\"a\": " + std::string(n, '[') + std::string(n, ']') + "}"; };
    TempHome home;
    const std::string deep = nested(200000);
    write_text(json_path(home), deep);
    std::string out = save_tovrel("tr", "f");
    EXPECT_EQ(out.rfind("Error saving keyboard to tovrel: ", 0), 0u) << out;
    EXPECT_EQ(read_text(json_path(home)), deep);

    // Replaces the refused text in the same home, so the success that follows also shows that the
    // failed save left nothing in the way.
    write_text(json_path(home), nested(500));
    EXPECT_EQ(save_tovrel("tr", "f"), "Saved keyboard to tovrel config: tr-f\n");
    std::string text = read_text(json_path(home));
    // The 500 nested arrays plus the one that holds the new kbd_layouts entry.
    EXPECT_EQ(std::count(text.begin(), text.end(), '['), 501);
    // The first array opens on the line of its member, indented by 4, the second stands at 8 and
    // the n-th at 4 * n. The innermost, the 500th, therefore follows 2000 spaces and is written as
    // "[]" on one line.
    EXPECT_NE(text.find(std::string(500 * 4, ' ') + "[]"), std::string::npos);
}

}  // namespace

namespace {

// A symbolic link at either settings file stays a link, also one whose file
// does not exist yet: the file is made at the end of the chain. A chain that
// ends in a missing folder is a failure, and the link stays as it was.
TEST(KeyboardSettingsFiles, ALinkStaysALinkAndItsFileIsMadeAtTheEndOfTheChain) {
    // Holds what differs between the two settings files. The function pointers let one test body
    // drive both saves through the same steps.
    struct File {
        const char* name;
        std::string (*path)(const TempHome&);
        std::string (*save)(const std::string&, const std::string&);
        std::string written;
        const char* error;
    };
    const File files[] = {
        {"init.conf", conf_path, save_wayfire, "[input]\nxkb_layout = tr\nxkb_variant = f\n",
         "Error saving keyboard to Wayfire: "},
        {"Pellum.locale.json", json_path, save_tovrel, "{\n    \"kbd_layouts\": [\n        \"tr-f\"\n    ]\n}",
         "Error saving keyboard to tovrel: "},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        TempHome home;
        fs::create_directories(home / ".config/Talvex/Pellum.shell.data");
        fs::create_directories(home / "dotfiles");
        const std::string at = f.path(home);
        // A dangling link to a dangling link, relative targets both.
        fs::create_symlink(home / "dotfiles/middle", at);
        // A relative target is resolved from the folder of the link that holds it, here dotfiles,
        // and not from the folder where the chain starts. The file must therefore appear as
        // dotfiles/settings.
        fs::create_symlink("settings", home / "dotfiles/middle");
        EXPECT_EQ(f.save("tr", "f").rfind("Saved keyboard", 0), 0u);
        EXPECT_TRUE(fs::is_symlink(at));
        // The middle link is checked too: a save that followed just one step would replace it with
        // a regular file.
        EXPECT_TRUE(fs::is_symlink(home / "dotfiles/middle"));
        EXPECT_EQ(read_text(home / "dotfiles/settings"), f.written);
        // Once it exists, the same file is rewritten through the links.
        EXPECT_EQ(f.save("tr", "f").rfind("Saved keyboard", 0), 0u);
        EXPECT_EQ(read_text(home / "dotfiles/settings"), f.written);
        EXPECT_TRUE(fs::is_symlink(at));

        // Removes the link and not the file it leads to, which frees the name for the next link.
        fs::remove(at);
        fs::create_symlink(home / "gone/settings", at);
        const std::string out = f.save("tr", "f");
        EXPECT_EQ(out.rfind(f.error, 0), 0u) << out;
        // read_symlink returns the stored target without following it, so this works although the
        // target does not exist.
        EXPECT_EQ(fs::read_symlink(at), home / "gone/settings");
        // The folder at the end of a link is not created, not even by the tovrel save, which does
        // create a missing Talvex folder.
        EXPECT_FALSE(fs::exists(home / "gone"));
    }
}

}  // namespace

namespace {

// Wide at every level of a nest within the reader's bound: indented, the
// file would grow with depth times width. It is left as it is.
TEST(TovrelConfigFile, AFileThatWouldBlowUpIsLeftAsItIs) {
    std::string wide = "{\"a\": ";
    // Every array holds a run of zeros and then the next array. Indentation grows by 4 per level,
    // so a zero in the 150th array would stand after 604 spaces: two bytes of input become a line
    // of more than 600.
    for (int i = 0; i < 150; ++i) wide += "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,";
    // The extra zero follows the last comma, which would otherwise make the text invalid JSON. The
    // number of closing brackets must equal the loop count.
    wide += "0" + std::string(150, ']') + "}";
    TempHome home;
    write_text(json_path(home), wide);
    // The whole line is compared, not just its prefix, to show that the size is the reason. The
    // depth of 150 can't be, as 500 levels are accepted in the nesting test.
    EXPECT_EQ(save_tovrel("tr", "f"), "Error saving keyboard to tovrel: cannot write '" + json_path(home) + "': file too large\n");
    EXPECT_EQ(read_text(json_path(home)), wide);
    EXPECT_TRUE(others_in(home / ".config/Talvex", "Pellum.locale.json").empty());
}

}  // namespace

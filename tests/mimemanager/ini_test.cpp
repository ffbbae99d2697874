// The INI reader against Debian's python3 configparser, the way the desktop's
// files have always been read: on generated texts both must give the same
// entries, the same expanded values and the same written form, or both reject.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ini.hpp"
#include "harness/harness.hpp"

using pellum::Ini;
using pellum::test::TempDir;
using nlohmann::json;

namespace {

// Line pieces chosen for the rules they touch.
const std::vector<std::string> headers = {
    "[Default Applications]", "[DEFAULT]", "[Other]", "[other]", " [Added Associations] ", "[a]b", "[]", "[",
    "[x]]", "[ sp ]", "\t[Default Applications]", "[Default Applications]x"};
// Some keys differ only in letter case, such as "a" and "A" or the two forms of k with an accented
// e, so one text can hold the same lower-cased key twice and must then be rejected. "#k" turns the
// whole line into a comment, and "[k" looks like a header that is not closed.
const std::vector<std::string> keys = {"text/plain", "Text/Plain", "a", "A", "b", "x-y", "k\xc3\xa9", "K\xc3\x89",
                                       "\xce\xa3\xce\x91\xce\xa3", "I\xc4\xb0", "#k", "[k", "k k"};
// The ideographic space U+3000 takes three bytes, so trimming by single ASCII characters would
// leave it in the key. With ":=" and "=:" the first delimiter splits the line and the second
// belongs to the value: "a:=v" is key "a" with value "=v".
const std::vector<std::string> delims = {"=", ":", " = ", "\t:\t", " =", "= ", "\xe3\x80\x80=", ":=", "=:"};
// The percent forms cover both outcomes of expansion: "%%" becomes one percent sign, "%(A)s" is
// looked up under the lower-cased name, while a lone "%", "%x" and the unclosed "%(a)" are errors
// once the value is read.
const std::vector<std::string> values = {
    "",      "v",   "a;b;", "%%",    "%(a)s",         "%(A)s x",  "%", "%x", "%(missing)s", "100%% sure",
    "x:y=z", " spaced  ", "%(b)s", "%(a)", "%()s", "v\xc2\xa0", "\xe2\x80\x83v", "v # not a comment", "%(k k)s"};
// Python counts the no-break space, the ideographic space and the control character 0x1f as white
// space, so each of them can indent a continuation line.
const std::vector<std::string> indents = {" ", "\t", "  ", "\xe3\x80\x80", "\xc2\xa0", "\x1f"};
// The string with the NUL byte needs its length of 4 spelled out, since the constructor from a
// plain literal would stop at the NUL and leave "a=".
const std::vector<std::string> others = {"",        "   ",    "\xe2\x80\x83", "# c",       "; c",
                                         "  # c",   "#",      "garbage",      "=novalue",  " = x",
                                         "\xff",    "\xed\xa0\x80", std::string("a=\0b", 4), "k\x1c=v", "k=\xc2\x85v",
                                         "\xef\xbb\xbf[Default Applications]"};
// The plain newline stands three times, so it is picked three times in five and the other two
// endings once in five each.
const std::vector<std::string> endings = {"\n", "\n", "\n", "\r\n", "\r"};

// The list must not be empty: both bounds of the distribution are inclusive, and size() - 1 would
// wrap around to a huge index.
template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& v) {
    // For the twelve headers the index runs from 0 to 11.
    return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
}

// The draw is one of 0 to 99, so 80 is true for the 80 numbers from 0 to 79; 0 is never true and
// 100 always is.
bool chance(std::mt19937& rng, int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; }

std::string entry(std::mt19937& rng) { return pick(rng, keys) + pick(rng, delims) + pick(rng, values); }

// Mostly well-formed texts (so that many are accepted) and wilder ones.
std::string generate(std::mt19937& rng, bool wild) {
    std::string text;
    const int lines = std::uniform_int_distribution<int>(0, 12)(rng);
    // A tame text opens with a header line, because an entry before the first header would reject
    // it. The header may still be one of the malformed ones, so this does not guarantee
    // acceptance.
    if (!wild) text += pick(rng, headers) + pick(rng, endings);
    for (int i = 0; i < lines; ++i) {
        std::string line;
        // One draw decides the kind of line. Wild texts get 15% headers, 50% entries, 13% indented
        // lines and 22% odd lines; tame ones get 8%, 57%, 13% and 12%, and the remaining 10% are
        // blank.
        int kind = std::uniform_int_distribution<int>(0, 99)(rng);
        if (kind < (wild ? 15 : 8)) line = pick(rng, headers);
        else if (kind < 65) line = entry(rng);
        else if (kind < 78) line = pick(rng, indents) + pick(rng, values) + (chance(rng, 50) ? "x" : "");
        else if (kind < 90 || wild) line = pick(rng, others);
        else line = "";
        // One byte of invalid UTF-8 rejects the whole text, which would hide every other rule the
        // text touches. Tame texts therefore swap such a line for a comment.
        if (!wild && (line.find('\xff') != std::string::npos || line.find("\xed\xa0") != std::string::npos))
            line = "# c";
        text += line;
        // Lines in the middle need an ending to stay separate lines. The last one goes without it
        // about one time in five, to cover files that stop in mid-line.
        if (i + 1 < lines || chance(rng, 80)) text += pick(rng, endings);
    }
    return text;
}

json entries_json(const std::vector<Ini::Entry>& entries) {
    // Starting from an explicit array makes an empty list compare as [] and not as null. It also
    // makes each brace pair below an element of two strings, where an object would take it as a
    // named member. The order of entries thus counts in the comparison.
    json out = json::array();
    for (const auto& e : entries) out.push_back({e.key, e.value});
    return out;
}

// What our reader makes of `text`, in the oracle's shape.
json ours(const std::string& text) {
    Ini ini;
    try {
        ini = Ini::parse(text, "t");
    } catch (const Ini::Error&) {
        // Just the rejection is compared, not the message, since the two readers word their errors
        // differently.
        return json{{"ok", false}};
    }
    json sections = json::array();
    // Expanded values are asked for DEFAULT too, ahead of the sections that sections() lists. The
    // order matters, as the items are compared as an array.
    std::vector<std::string> names = {"DEFAULT"};
    for (const auto& s : ini.sections()) {
        sections.push_back({s.name(), entries_json(s.entries())});
        names.push_back(s.name());
    }
    json items = json::array();
    for (const auto& n : names) {
        json got = nullptr;
        try {
            // A section without entries must give [], because null is kept for a section whose
            // values cannot be expanded.
            got = json::array();
            for (auto& [k, v] : ini.items(n)) got.push_back({k, v});
        } catch (const Ini::Error&) {
            // One bad value turns the whole section's items into null and drops any pairs already
            // gathered. The other sections are still read.
            got = nullptr;
        }
        items.push_back({n, got});
    }
    return json{{"ok", true},
                {"defaults", entries_json(ini.defaults().entries())},
                {"sections", sections},
                {"items", items},
                {"written", ini.to_string()}};
}

std::string printable(const std::string& s) {
    std::string out;
    // The byte has to be unsigned: as a negative char, 0xc3 would be widened to an int and printed
    // as ffffffc3.
    for (unsigned char c : s) {
        // A newline is shown as an escape and then really breaks the line, so a failing text stays
        // readable line by line.
        if (c == '\n') out += "\\n\n";
        else if (c < 0x20 || c >= 0x7f) {
            // Four characters and the closing NUL need five bytes, so eight are enough for any
            // byte value.
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

// Writes all texts to files first, lets a single Python process read them all, then walks through
// its output with one JSON answer per text. The answers must come in the order of the arguments,
// as nothing else ties an answer to its text.
TEST(IniDifferential, AgreesWithConfigparserOnGeneratedTexts) {
    // The fixed seed repeats the same sequence of draws on each run, so a failing text can be
    // produced again.
    std::mt19937 rng(20261221);
    TempDir dir;
    std::vector<std::string> texts;
    std::vector<std::string> argv = {"/usr/bin/python3", pellum::test::source_dir() + "/tests/mimemanager/ini_oracle.py"};
    for (int i = 0; i < 2500; ++i) {
        // Every third text is wild: indices 2, 5 and so on up to 2498, which makes 833 of the
        // 2500.
        texts.push_back(generate(rng, i % 3 == 2));
        std::string path = dir / ("t" + std::to_string(i) + ".ini");
        pellum::test::write_text(path, texts.back());
        argv.push_back(path);
    }
    pellum::RunResult r = pellum::run(argv);
    ASSERT_TRUE(r.ok()) << r.err;

    size_t accepted = 0, expansion_errors = 0, line = 0, pos = 0;
    // The loop also stops when the oracle's output runs out; the check on the line count after it
    // catches an answer that is absent.
    for (; line < texts.size() && pos < r.out.size(); ++line) {
        size_t nl = r.out.find('\n', pos);
        // Each answer must be one line closed by a newline, since the next one is taken to start
        // right behind it.
        json expected = json::parse(r.out.substr(pos, nl - pos));
        pos = nl + 1;
        json got = ours(texts[line]);
        // Stops at the first difference, because the printed text is what is needed to find the
        // rule at fault.
        ASSERT_EQ(got, expected) << "text " << line << ":\n" << printable(texts[line]);
        if (expected["ok"]) {
            ++accepted;
            // Adds one for each section whose expanded items are null, so this counts failing
            // sections and not failing values.
            for (auto& it : expected["items"]) expansion_errors += it[1].is_null();
        }
    }
    EXPECT_EQ(line, texts.size());
    // The generator must reach both sides of every rule.
    EXPECT_GT(accepted, texts.size() / 5);
    // With 2500 texts, more than 500 and fewer than 2000 must be accepted. A change to the piece
    // lists or the percentages above can move the share out of this range without any change in
    // the reader.
    EXPECT_LT(accepted, texts.size() * 4 / 5);
    EXPECT_GT(expansion_errors, 50u);
}

struct RejectCase {
    const char* what;
    std::string text;
};

// Apart from the one fault it is named for, each text is well formed, so a throw can be put down
// to that rule. The encoded surrogate is U+D800 written as three bytes, which has the shape of
// UTF-8 but is not allowed in it.
TEST(Ini, RejectsWhatTheReaderAlwaysRejected) {
    const std::vector<RejectCase> cases = {
        {"repeated section", "[A]\n[B]\n[A]\n"},
        {"repeated key after lower-casing", "[A]\nk=1\nK: 2\n"},
        {"entry before the first header", "k=1\n[A]\n"},
        {"line that is no entry", "[A]\njust words\n"},
        {"empty key", "[A]\n=v\n"},
        {"byte-order mark before the header", "\xef\xbb\xbf[A]\nk=v\n"},
        {"invalid UTF-8", "[A]\nk=\xff\n"},
        {"encoded surrogate", "[A]\nk=\xed\xa0\x80\n"},
    };
    for (const auto& c : cases) EXPECT_THROW(Ini::parse(c.text), Ini::Error) << c.what;
}

// One text covers a [DEFAULT] section given twice, whose entries are merged, a reference found
// there under another letter case, and a value over several lines. The blank line inside "multi"
// is kept because more indented text follows; the one after "three" is dropped.
TEST(Ini, ReadsValuesTheWayTheDesktopDoes) {
    Ini ini = Ini::parse(
        "# comment\n"
        "[DEFAULT]\n"
        "base = /opt\n"
        "[Default Applications]\n"
        "Text/Plain = a.desktop;b.desktop;\n"
        "path: %(BASE)s/x %% done\n"
        "multi = one\n"
        "  two\n"
        "\n"
        "\tthree\n"
        "\n"
        "; not a value\n"
        "empty =\n"
        "[DEFAULT]\n"
        "extra = e\n");
    // The section's own entries come first and those from DEFAULT after them, each group in file
    // order.
    auto items = ini.items("Default Applications");
    std::vector<std::pair<std::string, std::string>> expected = {{"text/plain", "a.desktop;b.desktop;"},
                                                                 {"path", "/opt/x % done"},
                                                                 {"multi", "one\ntwo\n\nthree"},
                                                                 {"empty", ""},
                                                                 {"base", "/opt"},
                                                                 {"extra", "e"}};
    EXPECT_EQ(items, expected);
    EXPECT_EQ(ini.get("Default Applications", "TEXT/PLAIN"), "a.desktop;b.desktop;");
    // Writing keeps the raw values, so the reference and "%%" come back unexpanded. DEFAULT goes
    // first, comments are lost, and each further line of a value starts with a tab, even the blank
    // one, which keeps it part of the value.
    EXPECT_EQ(ini.to_string(),
              "[DEFAULT]\nbase = /opt\nextra = e\n\n"
              "[Default Applications]\ntext/plain = a.desktop;b.desktop;\npath = %(BASE)s/x %% done\n"
              "multi = one\n\ttwo\n\t\n\tthree\nempty = \n\n");
}

TEST(Ini, ExpansionErrorsComeOnlyWhenTheValueIsRead) {
    // The lone percent sign passes the parser, which stores values unexpanded; an error there
    // would make the whole file unreadable for one bad entry.
    Ini ini = Ini::parse("[Other]\nbad = 50%\n[Default Applications]\nk = v\n");
    EXPECT_NO_THROW(ini.items("Default Applications"));
    EXPECT_THROW(ini.items("Other"), Ini::Error);

    std::string chain = "[S]\n";
    // k0 refers to k1 and so on up to k9, which refers to k10. A plain "end" there needs no
    // expansion of its own, so ten levels suffice, whereas "100%%" holds a percent sign and asks
    // for one more.
    for (int i = 0; i < 10; ++i) chain += "k" + std::to_string(i) + " = %(k" + std::to_string(i + 1) + ")s\n";
    EXPECT_EQ(Ini::parse(chain + "k10 = end\n").get("S", "k0"), "end");
    EXPECT_THROW(Ini::parse(chain + "k10 = 100%%\n").get("S", "k0"), Ini::Error);  // eleventh level
    EXPECT_THROW(Ini::parse("[S]\nk = %(nope)s\n").get("S", "k"), Ini::Error);
}

// Nested references that each repeat the level below grow a value as a
// power of their count: a file of some hundred bytes would give gigabytes.
// Past 1 MiB (the value's bytes plus the references it follows, as one to
// an empty value costs nothing else) the value is an error naming its key.
TEST(Ini, AValueCannotGrowPastItsBound) {
    struct Case {
        std::string leaf;
        int references;  // per level
        int levels;
        bool fits;
    };
    // Ten levels stay within the nesting limit checked in the test above, so it is the size or the
    // number of references that makes the first two cases fail.
    const Case cases[] = {
        {std::string(32, 'x'), 4, 10, false},  // 8 MiB
        {"", 16, 10, false},                   // 16^9 lookups of nothing
        {std::string(4, 'x'), 4, 9, true},     // 256 KiB
    };
    for (const Case& c : cases) {
        std::string text = "[S]\nl1 = " + c.leaf + "\n";
        // Each level names the one below it c.references times, so the file grows by one short
        // line per level while the value is multiplied.
        for (int level = 2; level <= c.levels; ++level) {
            text += "l" + std::to_string(level) + " = ";
            for (int r = 0; r < c.references; ++r) text += "%(l" + std::to_string(level - 1) + ")s";
            text += "\n";
        }
        const std::string top = "l" + std::to_string(c.levels);
        const Ini ini = Ini::parse(text, "f");
        if (c.fits) {
            size_t want = c.leaf.size();
            // The third case gives 4 bytes times 4 for each of the eight levels from l2 to l9: 4 *
            // 65536 = 262144.
            for (int level = 2; level <= c.levels; ++level) want *= static_cast<size_t>(c.references);
            EXPECT_EQ(ini.get("S", top)->size(), want);
            continue;
        }
        // Caught by hand and not with EXPECT_THROW, so that the full message can be compared,
        // including the file name "f" given to parse.
        try {
            (void)ini.get("S", top);
            ADD_FAILURE() << "no error for " << c.references << " references of " << c.leaf.size() << " bytes";
        } catch (const Ini::Error& e) {
            EXPECT_EQ(std::string(e.what()), "In 'f': bad value of '" + top + "' in section 'S': expands to more than 1 MiB");
        }
    }
}

TEST(Ini, LowerCasesKeysWithoutTheLocale) {
    EXPECT_EQ(Ini::lower_key("TEXT/Plain"), "text/plain");
    EXPECT_EQ(Ini::lower_key("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");           // ÉTÉ
    EXPECT_EQ(Ini::lower_key("I\xc4\xb0"), "ii\xcc\x87");                          // İ becomes i + dot above
    EXPECT_EQ(Ini::lower_key("\xce\xa3\xce\x91\xce\xa3"), "\xcf\x83\xce\xb1\xcf\x82");  // final sigma
}

TEST(Ini, EditsKeepOrderAndWrite) {
    Ini ini = Ini::parse("[Power]\na = 1\nb = 2\n");
    // Adding a section that exists hands back the existing one, so "c" lands behind its present
    // entries and no second [Power] appears.
    ini.add_section("Power").set("c", "3");
    // Setting a key that is present changes its value in place; "a" is still written first.
    ini.section("Power")->set("a", "9");
    EXPECT_TRUE(ini.section("Power")->remove("b"));
    EXPECT_FALSE(ini.section("Power")->remove("b"));
    ini.add_section("New").set("k", "line1\nline2");
    EXPECT_EQ(ini.to_string(), "[Power]\na = 9\nc = 3\n\n[New]\nk = line1\n\tline2\n\n");
    // Reading the written form and writing it again must give the same bytes. This holds for the
    // two-line value because its second line is written with a tab and read back as a
    // continuation.
    EXPECT_EQ(Ini::parse(ini.to_string()).to_string(), ini.to_string());
}

// An editor that must find sections and keys where the reader does sees each
// line as the reader takes it.
TEST(Ini, LineScannerSeesLinesAsTheReaderDoes) {
    using Kind = Ini::Line::Kind;
    struct Seen {
        Kind kind;
        std::string name;
        std::string value;
    };
    // The text mixes all three line endings and has none after its last line. The lone "\r" behind
    // "[Next]x" still ends a line, and "\r\n" counts as one ending, which makes thirteen lines in
    // all.
    const std::string text =
        "x=before\n[Default Applications] # mine\nText/Plain : a.desktop\n    more\n\n# c\n  [Added Associations]\n"
        "novalue\n    still continued\n=empty\n  deeper\r\n[Next]x\r  k\t=\tv ";
    // What a line is depends on the lines before it. "x=before" is an orphan because no section is
    // open yet, and the indented "k" after [Next] is an entry because there is no value for it to
    // continue. Names keep their capitals here, so a caller has to lower-case them before
    // comparing keys.
    const std::vector<Seen> want = {
        {Kind::orphan, "", ""},
        {Kind::header, "Default Applications", ""},
        {Kind::entry, "Text/Plain", "a.desktop"},
        {Kind::continuation, "", "more"},
        {Kind::blank, "", ""},
        {Kind::comment, "", ""},
        {Kind::continuation, "", "[Added Associations]"},  // indented under the entry: part of its value
        {Kind::bad, "", ""},                                // no delimiter: the entry goes on
        {Kind::continuation, "", "still continued"},
        {Kind::bad, "", ""},  // an empty key ends it
        {Kind::bad, "", ""},
        {Kind::header, "Next", ""},
        {Kind::entry, "k", "v"},
    };
    Ini::LineScanner scanner(text);
    std::vector<Seen> got;
    for (Ini::Line l; scanner.next(l);) got.push_back({l.kind, std::string(l.name), std::string(l.value)});
    EXPECT_EQ(got.size(), want.size());
    // The shorter length bounds the loop, so with a line too many or too few the comparison still
    // shows where the two lists part.
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        EXPECT_EQ(static_cast<int>(got[i].kind), static_cast<int>(want[i].kind)) << "line " << i + 1;
        EXPECT_EQ(got[i].name, want[i].name) << "line " << i + 1;
        EXPECT_EQ(got[i].value, want[i].value) << "line " << i + 1;
    }
    EXPECT_EQ(scanner.line_number(), want.size());
}

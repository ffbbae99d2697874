// Desktop-file text and the JSON forms, against python3 as the oracle of how
// the desktop's tools have always decoded bytes and printed JSON.
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "harness/harness.hpp"
#include "json_writer.hpp"
#include "mime_manager.hpp"

namespace {

// Two lowercase digits per byte, so a newline becomes "0a" and the byte 0xff becomes "ff". A
// sample holding line breaks or malformed UTF-8 can then travel as one plain line and be shown in
// a failure message.
std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: where char is signed, 0xff would be negative and the
    // shift would index before the start of the table.
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

}  // namespace

TEST(TextForms, RepairAndJsonAgreeWithPython) {
    // A fixed seed draws the same samples on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 rng(7);
    // Bytes drawn to hit every kind of UTF-8 sequence, well-formed or not.
    const std::vector<std::string> pieces = {"a", "\"", "\\", "/", "\n", "\r", "\t", "\b", "\f", "\x01", "\x1f",
                                             "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
                                             "\x80", "\xc0", "\xc1\xbf", "\xc2", "\xe0\x80", "\xe0\xa0", "\xed\xa0\x80",
                                             "\xed\x9f\xbf", "\xef\xbb\xbf", "\xf0\x80", "\xf0\x90\x80", "\xf4\x90",
                                             "\xf5", "\xff", "\xe2\x80\xa8", "\xc2\x85", "\xc2\xa0"};
    // The empty string is the first sample. Its hex line is blank, and the oracle has to answer
    // that line too or all later answers would pair with the wrong sample.
    std::vector<std::string> samples = {""};
    for (int i = 0; i < 600; ++i) {
        std::string s;
        int n = std::uniform_int_distribution<int>(1, 8)(rng);
        // Pieces are joined with nothing between them, so neighbours can complete or spoil each
        // other: "\xc2" followed by "\x80" is a valid character, while "\xc2" followed by "a" is a
        // truncated one.
        for (int k = 0; k < n; ++k) s += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
        samples.push_back(s);
    }
    // One python3 process takes all samples at once, one per line. Only the order of the lines
    // ties an answer to its sample.
    std::string input;
    for (const auto& s : samples) input += hex(s) + "\n";
    pellum::RunOptions opts;
    opts.input = input;
    auto r = pellum::run({"/usr/bin/python3", pellum::test::source_dir() + "/tests/mimemanager/text_oracle.py"}, opts);
    ASSERT_TRUE(r.ok()) << r.err;

    size_t pos = 0;
    for (const auto& s : samples) {
        size_t nl = r.out.find('\n', pos);
        // Each answer is one JSON object on its own line, so parsing stops at the newline and pos
        // moves just past it.
        auto expected = nlohmann::json::parse(r.out.substr(pos, nl - pos));
        pos = nl + 1;
        EXPECT_EQ(hex(MimeManager::repair_utf8(s)), expected["replaced"]) << hex(s);
        std::string json;
        // The writer gets the raw sample, not the repaired one, so it has to deal with malformed
        // bytes itself.
        JsonWriter::append_string(json, s);
        EXPECT_EQ(json, expected["json"]) << hex(s);

        // The sample sits in an array inside an object, beside an empty object and an empty array,
        // so indentation, separators and the form of empty containers are compared as well. The
        // calls must nest and close in this order to match the oracle's document.
        JsonWriter w;
        w.begin_object();
        w.key("k");
        w.begin_array();
        w.value(s);
        w.end_array();
        w.key("e");
        w.begin_object();
        w.end_object();
        w.key("l");
        w.begin_array();
        w.end_array();
        w.end_object();
        // The finished document ends in a newline that the oracle's text lacks, hence the one
        // added here.
        EXPECT_EQ(w.finish(), expected["pretty"].get<std::string>() + "\n");
    }
}

TEST(TextForms, OneLineForms) {
    EXPECT_EQ(JsonWriter::one_line("success", false), "{\"success\": false}\n");
    std::string t = "text/plain";
    // The string goes in by pointer, which leaves a null pointer to stand for JSON null in the
    // next check.
    EXPECT_EQ(JsonWriter::one_line("mime_type", &t), "{\"mime_type\": \"text/plain\"}\n");
    EXPECT_EQ(JsonWriter::one_line("default_app", nullptr), "{\"default_app\": null}\n");
}

// One text and what must be read from it; the first field only labels failures. The MIME types are
// compared in order and with their blanks.
struct EntryCase {
    const char* what;
    std::string text;
    std::string name;
    std::vector<std::string> mime;
    bool no_display;
};

TEST(DesktopEntry, ExtractsOnlyTheEntrySection) {
    // A missing Name reads as "Unknown", but a present, empty one stays empty. In the second case
    // "a;;b; ;" splits into "a", "", "b", " " and "": the empty parts are dropped, while the lone
    // blank is kept as a type.
    const std::vector<EntryCase> cases = {
        {"plain", "[Desktop Entry]\nName=Ed\nMimeType=text/plain;\n", "Ed", {"text/plain"}, false},
        {"blanks around = and the header", "  [Desktop Entry]  \n Name = Ed \nMimeType = a;;b; ;\n", "Ed",
         {"a", "b", " "}, false},
        {"header in another case closes", "[Desktop Entry]\nName=A\n[desktop entry]\nName=B\n", "A", {}, false},
        {"action section ignored until the header returns",
         "[Desktop Entry]\nName=A\n[Desktop Action x]\nName=B\nMimeType=x/y\n[Desktop Entry]\nMimeType=a/b\n", "A",
         {"a/b"}, false},
        {"last value wins, an empty list empties", "[Desktop Entry]\nMimeType=a/b\nMimeType=\n", "Unknown", {}, false},
        {"localised names only", "[Desktop Entry]\nName[de]=X\nMimeType=a/b\n", "Unknown", {"a/b"}, false},
        {"empty name", "[Desktop Entry]\nName=\nMimeType=a/b\n", "", {"a/b"}, false},
        {"no header", "Name=A\nMimeType=a/b\n", "Unknown", {}, false},
        {"byte-order mark hides the header", "\xef\xbb\xbf[Desktop Entry]\nName=A\nMimeType=a/b\n", "Unknown", {},
         false},
        {"lone CR ends lines", "[Desktop Entry]\rName=A\rMimeType=a/b\r", "A", {"a/b"}, false},
        {"other line boundaries", "[Desktop Entry]\x0bName=A\x1cMimeType=a/b\xe2\x80\xa8NoDisplay=x", "A", {"a/b"},
         false},
        {"NoDisplay in any case", "[Desktop Entry]\nNoDisplay = TrUe\nMimeType=a/b\n", "Unknown", {"a/b"}, true},
        {"NoDisplay 1 is not true", "[Desktop Entry]\nNoDisplay=1\nMimeType=a/b\n", "Unknown", {"a/b"}, false},
        {"a comment with = is a key that matches nothing", "[Desktop Entry]\n#Name=x\nMimeType=a/b\n", "Unknown",
         {"a/b"}, false},
        {"keys are case-sensitive", "[Desktop Entry]\nname=x\nmimetype=a/b\n", "Unknown", {}, false},
    };
    for (const auto& c : cases) {
        auto app = MimeManager::_extract_desktop_entries(c.text);
        EXPECT_EQ(app.Name, c.name) << c.what;
        EXPECT_EQ(app.MimeType, c.mime) << c.what;
        EXPECT_EQ(app.NoDisplay, c.no_display) << c.what;
    }
    // Only the first = splits key from value, so the one in "A=1" stays in the command. Blanks
    // around a value are trimmed, as Icon shows.
    auto app = MimeManager::_extract_desktop_entries("[Desktop Entry]\nExec=env A=1 prog %F\nIcon= ic \n");
    EXPECT_EQ(app.Exec, "env A=1 prog %F");
    EXPECT_EQ(app.Icon, "ic");
}

TEST(DesktopEntry, RawBytesReadAsTheRepairedText) {
    // A truncated sequence must not pass for white space or a line boundary.
    const std::vector<std::string> cases = {
        "\xe2\x80[Desktop Entry]\nName=A\nMimeType=a/b\n",
        "[Desktop Entry]\nName=A\xe2\x80\nMimeType=a/b\xc2\n",
        "[Desktop Entry]\nName\xe2\x80=A\nMimeType=\xf0\x9f;a/b\xed\xa0\x80;\n",
        "[Desktop Entry]\xe2\x80\x80\nName=\xe3\x80\x80\x80x\nMimeType=a/b\n",
    };
    // The last case mixes complete wide blanks (U+2000, U+3000) with a stray byte 0x80, so
    // trimming and repair meet in one value.
    for (const auto& c : cases) {
        auto raw = MimeManager::read_entries(c);
        auto repaired = MimeManager::_extract_desktop_entries(MimeManager::repair_utf8(c));
        EXPECT_EQ(raw.Name, repaired.Name) << c;
        EXPECT_EQ(raw.MimeType, repaired.MimeType) << c;
    }
    // Equality alone would also hold if both ways were wrong alike. Here the cut-off bytes before
    // the header must keep it from being a header, so no Name is read.
    EXPECT_EQ(MimeManager::read_entries(cases[0]).Name, "Unknown");
}

// Every translation file a GUI program ships holds exactly the keys of its
// en_US.json, each text with the same named placeholders. Programs and
// languages are found by globbing, so a new one is checked as it lands.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/harness.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using pellum::test::read_text;
using pellum::test::write_text;

namespace {

// Compares the translation files of a program with its en_US.json and reports each difference as a
// line of text. fields_of() pulls the placeholder names out of a text, translation_faults() uses
// it to check a whole folder, and an empty result means that the folder passed. The first two
// tests apply this to the staged folders and compare the staged languages with those in the
// source. The last test turns the check on damaged copies to prove that it finds faults.
struct Fields {
    std::set<std::string> names;
    bool malformed = false;  // a lone brace or a field that is no name
};

// The fields the pages fill: {name}; {{ and }} stand for one brace each.
Fields fields_of(const std::string& text) {
    Fields f;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A doubled brace is skipped as a pair, so "{{x}} {lang}" gives just the name lang.
        if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
            ++i;
        } else if (c == '}') {
            f.malformed = true;
        } else if (c == '{') {
            // Stopping at either kind of brace catches a field that is never closed. In "{a{b}"
            // the search from the first brace ends at the second "{", so the text is malformed,
            // and b is still read as a field afterwards.
            size_t close = text.find_first_of("{}", i + 1);
            std::string name = close == std::string::npos ? "" : text.substr(i + 1, close - i - 1);
            bool is_name = close != std::string::npos && text[close] == '}' && !name.empty() &&
                           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
                               std::string::npos;
            if (!is_name) {
                f.malformed = true;
                continue;
            }
            f.names.insert(name);
            // Resumes after the closing brace, which would otherwise be taken for a lone one.
            i = close;
        }
    }
    return f;
}

// The set is sorted, so the message has the same order whatever the order in the text, and the
// tests can compare it literally.
std::string names_text(const std::set<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "{" : ", {") + n + "}";
    return s.empty() ? "none" : s;
}

// A JSON object of texts, or a fault.
std::optional<json> read_texts(const fs::path& file, std::vector<std::string>& faults) {
    // With exceptions off, bad JSON comes back as a discarded value, which becomes a fault line
    // and does not end the test run.
    json j = json::parse(read_text(file), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) {
        faults.push_back(file.filename().string() + ": not valid JSON");
        return std::nullopt;
    }
    if (!j.is_object()) {
        faults.push_back(file.filename().string() + ": not a JSON object");
        return std::nullopt;
    }
    return j;
}

// Faults of every translation in one locales/ folder, one line each.
std::vector<std::string> translation_faults(const fs::path& dir) {
    std::vector<std::string> faults;
    std::optional<json> ref = read_texts(dir / "en_US.json", faults);
    // Without a reference there is nothing to compare with, so its own fault is the whole result.
    if (!ref) return faults;
    for (auto it = ref->begin(); it != ref->end(); ++it)
        if (!it->is_string() || fields_of(it->get<std::string>()).malformed)
            faults.push_back("en_US.json: " + it.key() + " is not a well-formed text");
    for (const auto& entry : fs::directory_iterator(dir)) {
        const fs::path& file = entry.path();
        const std::string name = file.filename().string();
        if (file.extension() != ".json" || name == "en_US.json") continue;
        // An unreadable translation has added its fault already, and the other files are still
        // checked.
        std::optional<json> tr = read_texts(file, faults);
        if (!tr) continue;
        for (auto it = ref->begin(); it != ref->end(); ++it)
            if (!tr->contains(it.key())) faults.push_back(name + ": missing " + it.key());
        // The loop above finds keys the translation lacks; this one finds keys the reference
        // lacks, and compares the texts of those they share.
        for (auto it = tr->begin(); it != tr->end(); ++it) {
            const std::string& key = it.key();
            if (!ref->contains(key)) {
                faults.push_back(name + ": extra " + key);
                continue;
            }
            if (!it->is_string()) {
                faults.push_back(name + ": " + key + " is not a text");
                continue;
            }
            Fields have = fields_of(it->get<std::string>());
            if (have.malformed) faults.push_back(name + ": " + key + " holds a lone brace");
            // A reference entry that is no text was reported at the top, and reading it as a
            // string would throw.
            if (!(*ref)[key].is_string()) continue;
            std::set<std::string> want = fields_of((*ref)[key].get<std::string>()).names;
            // Sets are compared, so a translation may reorder or repeat placeholders, but not
            // drop, add or rename one.
            if (have.names != want)
                faults.push_back(name + ": " + key + " uses " + names_text(have.names) + ", en_US.json " +
                                 names_text(want));
        }
    }
    return faults;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// Every staged locales/ folder of the build, as the programs ship them.
std::vector<fs::path> shipped_dirs() {
    std::vector<fs::path> dirs;
    const fs::path share = fs::path(pellum::test::build_dir()) / "share/pellum";
    // Iterating over a missing folder would throw. With this test the list is just empty, and the
    // caller has to notice that.
    if (fs::is_directory(share))
        for (const auto& program : fs::directory_iterator(share))
            if (fs::is_directory(program.path() / "locales")) dirs.push_back(program.path() / "locales");
    return dirs;
}

}  // namespace

TEST(TranslationFiles, EachHoldsTheReferenceKeysWithTheSamePlaceholders) {
    std::vector<fs::path> dirs = shipped_dirs();
    // With no staged folders the loop checks nothing and the test would pass, so the wizard's
    // folder must have been seen.
    bool wizard = false;
    for (const auto& dir : dirs) {
        SCOPED_TRACE(dir.string());
        wizard = wizard || dir.parent_path().filename() == "EmbarkoUtil";
        ASSERT_TRUE(fs::exists(dir / "en_US.json"));
        size_t translations = 0;
        // The reference is counted too, hence more than one is needed.
        for (const auto& e : fs::directory_iterator(dir)) translations += e.path().extension() == ".json";
        EXPECT_GT(translations, 1u) << "only the English reference";
        std::vector<std::string> faults = translation_faults(dir);
        EXPECT_TRUE(faults.empty()) << joined(faults);
    }
    EXPECT_TRUE(wizard) << "no staged translations of the wizard";
}

TEST(TranslationFiles, EveryLanguageOfTheSourceIsShipped) {
    for (const auto& dir : shipped_dirs()) {
        const fs::path src = fs::path(pellum::test::source_dir()) / dir.parent_path().filename() / "locales";
        ASSERT_TRUE(fs::is_directory(src)) << src;
        // A source language is either a folder or a .json file, and both are reduced to the bare
        // code: a folder de_DE and a file de_DE.json each give de_DE.
        std::set<std::string> source_codes, shipped_codes;
        for (const auto& e : fs::directory_iterator(src))
            if (e.is_directory()) source_codes.insert(e.path().filename().string());
            else if (e.path().extension() == ".json") source_codes.insert(e.path().stem().string());
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".json") shipped_codes.insert(e.path().stem().string());
        EXPECT_EQ(shipped_codes, source_codes) << dir;
    }
    // A program whose source has translations but whose build stages none.
    for (const auto& e : fs::directory_iterator(pellum::test::source_dir())) {
        // The loop above starts from staged folders and cannot notice a program that has none, so
        // this one starts from the source.
        if (!fs::is_directory(e.path() / "locales")) continue;
        const fs::path staged = fs::path(pellum::test::build_dir()) / "share/pellum" / e.path().filename() / "locales";
        EXPECT_TRUE(fs::is_directory(staged)) << e.path() << " is not staged";
    }
}

// The check itself, on scratch copies of the shipped German file with one fault each.
TEST(TranslationCheck, FindsEachFaultInAScratchCopy) {
    const fs::path shipped = fs::path(pellum::test::build_dir()) / "share/pellum/EmbarkoUtil/locales";
    const std::string german = read_text(shipped / "de_DE.json");
    // Stops here on an empty text, which would make the parsing in edit() throw.
    ASSERT_FALSE(german.empty());
    // Parses the German text afresh on each call, so one row's change does not reach the next.
    auto edit = [&](const std::function<void(json&)>& change) {
        json j = json::parse(german);
        change(j);
        return j.dump(2);
    };
    // The reference text of this key has the placeholders lang, locale and fallback. Edits that
    // aim at another fault have to keep all three.
    const std::string desc = "oobe.lang_notice.base_desc";
    // The fault is a part of the expected message, not the whole line. The two lone-brace rows
    // keep the three placeholders, so the brace is the one thing wrong, and in the renamed row
    // "{fallbak}" comes first because the names are sorted.
    struct Case {
        const char* what;
        std::string text;
        const char* fault;  // "" when the copy must pass
    } cases[] = {
        {"unchanged", german, ""},
        {"a key missing", edit([](json& j) { j.erase("oobe.btn.ok"); }), "de_DE.json: missing oobe.btn.ok"},
        {"a key extra", edit([](json& j) { j["oobe.btn.nope"] = "x"; }), "de_DE.json: extra oobe.btn.nope"},
        {"a placeholder renamed", edit([&](json& j) { j[desc] = "{lang} {locale} {fallbak}"; }),
         "uses {fallbak}, {lang}, {locale}, en_US.json {fallback}, {lang}, {locale}"},
        {"a placeholder dropped", edit([&](json& j) { j[desc] = "{lang} {locale}"; }), "uses {lang}, {locale},"},
        {"a placeholder added", edit([](json& j) { j["oobe.btn.ok"] = "{lang}"; }), "oobe.btn.ok uses {lang}, en_US.json none"},
        {"a lone brace", edit([&](json& j) { j[desc] = "{lang} {locale} {fallback} {"; }), "holds a lone brace"},
        {"a closing brace alone", edit([&](json& j) { j[desc] = "{lang} {locale} {fallback} }"; }), "holds a lone brace"},
        {"doubled braces are literal", edit([&](json& j) { j[desc] = "{{x}} {lang} {locale} {fallback}"; }), ""},
        {"not a text", edit([](json& j) { j["oobe.btn.ok"] = 1; }), "oobe.btn.ok is not a text"},
        {"not JSON", german.substr(0, german.size() / 2), "de_DE.json: not valid JSON"},
        {"not an object", "[\"OK\"]", "de_DE.json: not a JSON object"},
    };
    for (const auto& c : cases) {
        // A new folder per row, so no file from an earlier row is checked again.
        pellum::test::TempDir scratch;
        fs::copy_file(shipped / "en_US.json", scratch / "en_US.json");
        write_text(scratch / "de_DE.json", c.text);
        std::vector<std::string> faults = translation_faults(scratch.path());
        if (!*c.fault) {
            EXPECT_TRUE(faults.empty()) << c.what << "\n" << joined(faults);
            continue;
        }
        // Exactly one fault is allowed: a single mistake must not be reported twice or set off
        // others. The check is fatal because faults[0] is read next.
        ASSERT_EQ(faults.size(), 1u) << c.what << "\n" << joined(faults);
        EXPECT_NE(faults[0].find(c.fault), std::string::npos) << c.what << "\n" << faults[0];
    }
}

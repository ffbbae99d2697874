// The default-application set-up: eleven pellum-mimemanager runs in order,
// against the real program in a temporary HOME and against stand-ins that
// fail, answer false or hang.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness/harness.hpp"
#include "hwcheck/mime_setup.hpp"

using namespace pellum::test;
namespace fs = std::filesystem;

namespace {

class MimeSetup : public ::testing::Test {
protected:
    TempHome home;
    StubDir stubs{{"xdg-mime"}, false};

    // Takes everything the set-up prints to standard output and splits it at line feeds, which are
    // dropped from the lines returned.
    std::vector<std::string> run_setup() {
        testing::internal::CaptureStdout();
        hwcheck::setup_mime_associations();
        std::string out = testing::internal::GetCapturedStdout();
        std::vector<std::string> lines;
        size_t start = 0;
        // start stands just after the last line feed found: for "a\nb\n" it goes 0, 2, 4 and ends
        // at the size. Text after the last line feed is not returned, and the check below fails on
        // it.
        for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(out.substr(start, nl - start));
        EXPECT_EQ(start, out.size()) << "a line without its line feed";
        return lines;
    }

    // The expected lines: the starting line, one per category, the last line.
    static std::vector<std::string> framed(const std::function<std::string(const std::string&, const std::string&)>& line) {
        // The starting line takes index 0, so table entry i is found at line i + 1, and the eleven
        // categories make 13 lines.
        std::vector<std::string> out = {"Starting MIME associations setup..."};
        for (const auto& [category, file] : hwcheck::mime_defaults()) out.push_back(line(category, file));
        out.push_back("MIME associations setup complete");
        return out;
    }

    // One run per table entry, in table order, each as the program's name followed by its
    // arguments. Comparing whole lists also catches a run that is missing, repeated or out of
    // turn.
    std::vector<std::vector<std::string>> expected_calls() {
        std::vector<std::vector<std::string>> out;
        for (const auto& [category, file] : hwcheck::mime_defaults())
            out.push_back({"pellum-mimemanager", "set-category-default", category, file});
        return out;
    }
};

TEST_F(MimeSetup, ElevenCategoriesInTheirOrder) {
    // The names are written out here because the other tests take theirs from the table and would
    // follow a change in it without failing.
    const std::vector<std::string> categories = {"text_viewer",  "document_viewer", "document_editor", "image_viewer",
                                                 "image_editor", "audio_player",    "video_player",    "web_browser",
                                                 "archive_manager", "email_client", "calendar"};
    // Stops the test on a size mismatch, since the loop below indexes the table by the size of
    // this list.
    ASSERT_EQ(hwcheck::mime_defaults().size(), categories.size());
    for (size_t i = 0; i < categories.size(); ++i) EXPECT_EQ(hwcheck::mime_defaults()[i].first, categories[i]);
    EXPECT_EQ(hwcheck::mime_defaults()[7].second, "firefox.desktop");
    EXPECT_EQ(hwcheck::mime_defaults()[8].second, "org.gnome.Nautilus.desktop");
}

TEST_F(MimeSetup, TheRealManagerSetsEveryCategoryInTheTemporaryHome) {
    fs::create_symlink(bin_dir() + "/pellum-mimemanager", stubs.path() + "/pellum-mimemanager");
    auto lines = run_setup();
    EXPECT_EQ(lines, framed([](auto& c, auto& f) { return "  \u2713 " + c + " \u2192 " + f; }));
    const std::string list = read_text(home / ".config/mimeapps.list");
    EXPECT_NE(list.find("text/html=firefox.desktop"), std::string::npos) << list;
    EXPECT_NE(list.find("=org.gnome.Calendar.desktop"), std::string::npos) << list;
    // The manager records each default with xdg-mime (a stand-in here).
    EXPECT_FALSE(stubs.calls_of("xdg-mime").empty());
}

TEST_F(MimeSetup, TheRealManagerFailingShowsItsError) {
    fs::create_symlink(bin_dir() + "/pellum-mimemanager", stubs.path() + "/pellum-mimemanager");
    // A folder where the manager keeps its file: every run stops on an error.
    fs::create_directories(home / ".config/mimeapps.list");
    auto lines = run_setup();
    ASSERT_EQ(lines.size(), 13u);
    for (size_t i = 1; i < 12; ++i) {
        const std::string prefix = "  \u2717 " + hwcheck::mime_defaults()[i - 1].first + " failed: ";
        // rfind with position 0 can match only at the start of the line, so it gives 0 for a line
        // with this prefix and npos otherwise.
        EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
        EXPECT_GT(lines[i].size(), prefix.size()) << "the error text is shown";
    }
}

TEST_F(MimeSetup, OnlyAnAnswerOfSuccessGivesTheCheckMark) {
    struct Case {
        std::string name;
        std::string out, err;
        int rc;
        std::string tail;  // after "  ✗ {category} "; empty: the check mark
    };
    // 100,000 opening and 100,000 closing brackets are valid JSON of 200,000 bytes, the size named
    // in the expected line.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // 25 bytes before the run of x and 2 after it make the 200,027 bytes of the expected line.
    const std::string refused = "{\"success\": false, \"x\": \"" + std::string(200000, 'x') + "\"}";
    // With exit status 0 the failure text comes from standard output, otherwise from standard
    // error, trimmed of white space at its ends. A non-zero status fails the run even when the
    // output says success. The cut counts characters and the size counts bytes: the accented
    // letter takes two bytes, so it and 299 more letters are shown, while the size is 2 + 199,998
    // = 200,000.
    const std::vector<Case> cases = {
        {"success true", "{\"success\": true}\n", "", 0, ""},
        {"success false", "{\"success\": false}\n", "", 0, "failed: {\"success\": false}"},
        {"no answer", "", "", 0, "failed: "},
        {"not JSON", "done\n", "", 0, "failed: done"},
        {"success as text", "{\"success\": \"true\"}", "", 0, "failed: {\"success\": \"true\"}"},
        {"exit status 1", "", "  unknown category x \n", 1, "failed: unknown category x"},
        {"exit status 2, empty error", "{\"success\": true}", "", 2, "failed: "},
        // An answer from outside is logged by its first 300 characters and
        // its size, on each of the eleven lines.
        {"nested deeper than any answer", deep, "", 0,
         "failed: " + deep.substr(0, 300) + "... (cut, 200000 bytes in all)"},
        {"a refused answer of 200 KB", refused, "", 0, "failed: " + refused.substr(0, 300) + "... (cut, 200027 bytes in all)"},
        {"an error of 200 KB", "", "\u00e9" + std::string(199998, 'e') + "\n", 3,
         "failed: \u00e9" + std::string(299, 'e') + "... (cut, 200000 bytes in all)"},
        {"300 characters are shown whole", "", std::string(300, 'x'), 1, "failed: " + std::string(300, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(stubs.path() + "/calls.log");
        stubs.answer("pellum-mimemanager", c.out, c.rc, c.err);
        auto lines = run_setup();
        EXPECT_EQ(lines, framed([&](auto& cat, auto& file) {
                      return c.tail.empty() ? "  \u2713 " + cat + " \u2192 " + file : "  \u2717 " + cat + " " + c.tail;
                  }));
        // All eleven runs are expected in the failing cases too: one failed category does not end
        // the set-up.
        EXPECT_EQ(stubs.calls_of("pellum-mimemanager"), expected_calls());
    }
}

TEST_F(MimeSetup, AHangingRunIsStoppedAfterFiveSecondsAndTheNextOneStarts) {
    // $2 is the category, as $1 is set-category-default. The sleeping run would print success
    // after 30 seconds, so a time-out line for it proves that it was cut short. The next one kills
    // itself before printing, which leaves an empty failure text.
    stubs.script("pellum-mimemanager",
                 "if [ \"$2\" = image_editor ]; then sleep 30; fi\n"
                 "if [ \"$2\" = audio_player ]; then kill -KILL $$; fi\n"
                 "echo '{\"success\": true}'\n");
    auto lines = run_setup();
    // The return type is spelled out because the branches return both string literals and
    // std::string, from which a lambda cannot deduce one type.
    EXPECT_EQ(lines, framed([](auto& c, auto& f) -> std::string {
                  if (c == "image_editor") return "  \u2717 image_editor timeout";
                  if (c == "audio_player") return std::string("  \u2717 audio_player failed: ");
                  return "  \u2713 " + c + " \u2192 " + f;
              }));
    EXPECT_EQ(stubs.calls_of("pellum-mimemanager"), expected_calls());
}

TEST_F(MimeSetup, WithoutTheManagerThreeLinesAndNoFurtherRun) {
    stubs.remove("pellum-mimemanager");
    // A missing program is reported once in place of the eleven category lines, and the closing
    // line is still printed.
    EXPECT_EQ(run_setup(), (std::vector<std::string>{"Starting MIME associations setup...",
                                                     "  \u2717 pellum-mimemanager not found, skipping MIME setup",
                                                     "MIME associations setup complete"}));
    EXPECT_TRUE(stubs.calls().empty());
}

}  // namespace

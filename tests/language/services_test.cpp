// The container's language services on their own: translation status,
// profile lines, installed test, applying a language, navigation helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

#include <glibmm/fileutils.h>
#include <gtkmm/label.h>

#include "lang_env.hpp"
#include "pages/keyboard/keyboard_step.hpp"
#include "pages/language/language_step.hpp"
#include "pages/language/locale_codes.hpp"
#include "pages/network/network_step.hpp"
#include "pages/oobe_pages.hpp"

using langtest::LangEnv;
using langtest::page_box;
using pellum::test::read_text;
using pellum::test::write_text;
namespace fs = std::filesystem;

namespace {
// Builds a JSON object with n members: keys(2) gives {"k0": "v", "k1": "v"} and keys(0) gives {}.
// Numbering starts at k0 each time, so a smaller set is contained in a larger one and keys(8)
// covers 8 of the 10 names in keys(10).
std::string keys(int n) {
    std::string s = "{";
    for (int i = 0; i < n; ++i) s += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": \"v\"";
    return s + "}";
}
}  // namespace

TEST(TranslationStatus, GradesCoverageAndNamesTheFallback) {
    LangEnv env;
    // The pages are made once, before the files of any case exist, so the answers have to come
    // from the directory as it stands at each call and not from a listing kept since construction.
    auto pages = env.make_pages();
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // in locales/
        const char* code;
        // "full" means the code's own file can be read. "base" means another file of the language
        // serves and holds at least 80 percent of the keys in en_US.json, or that there is no
        // usable reference to measure against. "base_incomplete" is the same below 80 percent, and
        // "none" means no readable file of the language.
        const char* status;
        // The name of the locale whose file will serve: the code itself for "full", the chosen
        // file for the two base grades, and US English for "none". A file name the locale data
        // does not know is shown as it is, like xx_QQ.
        const char* display;
    } cases[] = {
        {"exact file, any object", {{"tr_TR.json", "{}"}}, "tr_TR", "full", "Turkish (Turkey)"},
        // A file that cannot be read counts as missing: the component would
        // fall back to English for it.
        {"exact file that cannot be read", {{"tr_TR.json", "not json"}}, "tr_TR", "none", "English (United States)"},
        {"exact file cut short, another of the language",
         {{"en_US.json", keys(10)}, {"de_AT.json", "{\"a\": \"b"}, {"de_DE.json", keys(9)}}, "de_AT", "base",
         "German (Germany)"},
        {"no file of the language", {{"en_US.json", keys(10)}, {"kok_IN.json", "{}"}}, "ko_KR", "none",
         "English (United States)"},
        {"en_US compared with itself", {{"en_US.json", keys(10)}, {"de.json", keys(1)}}, "en_GB", "base",
         "English (United States)"},
        {"8 of 10 is enough", {{"en_US.json", keys(10)}, {"pt_BR.json", keys(8)}}, "pt_PT", "base",
         "Portuguese (Brazil)"},
        {"7 of 10 is not", {{"en_US.json", keys(10)}, {"pt_BR.json", keys(7)}}, "pt_PT", "base_incomplete",
         "Portuguese (Brazil)"},
        {"reference missing", {{"pt_BR.json", keys(1)}}, "pt_PT", "base", "Portuguese (Brazil)"},
        {"empty reference", {{"en_US.json", "{}"}, {"pt_BR.json", "{}"}}, "pt_PT", "base", "Portuguese (Brazil)"},
        {"base not JSON", {{"en_US.json", keys(10)}, {"pt_BR.json", "{"}}, "pt_PT", "none", "English (United States)"},
        {"base not UTF-8", {{"en_US.json", keys(10)}, {"pt_BR.json", "{\"a\": \"\xff\"}"}}, "pt_PT", "none",
         "English (United States)"},
        {"base a number", {{"en_US.json", keys(10)}, {"pt_BR.json", "42"}}, "pt_PT", "none", "English (United States)"},
        {"an unreadable base passed over", {{"en_US.json", keys(10)}, {"pt.json", "{"}, {"pt_BR.json", keys(7)}},
         "pt_PT", "base_incomplete", "Portuguese (Brazil)"},
        {"reference that cannot be read", {{"en_US.json", "["}, {"pt_BR.json", keys(1)}}, "pt_PT", "base",
         "Portuguese (Brazil)"},
        // Status and name use one file: the first in sorted order (pt.json before pt_BR.json).
        {"bare language file first", {{"en_US.json", keys(10)}, {"pt_BR.json", keys(10)}, {"pt.json", keys(2)}},
         "pt_PT", "base_incomplete", "Portuguese"},
        {"names that are no base files", {{"en_US.json", keys(10)}, {"de_AT.json.bak", "{}"}, {"DE_AT.json", "{}"}},
         "de_DE", "none", "English (United States)"},
        {"fallback unknown to the locale data", {{"en_US.json", keys(1)}, {"xx_QQ.json", keys(1)}}, "xx_YY", "base",
         "xx_QQ"},
    };
    for (const auto& c : cases) {
        // A file left over from the previous case could come first in the sorted search and change
        // the grade, so each case starts from an empty directory.
        fs::remove_all(env.cwd / "locales");
        fs::create_directories(env.cwd / "locales");
        for (const auto& [name, text] : c.files) env.locale_file(name, text);
        EXPECT_EQ(pages->language().check_translation_status(c.code), c.status) << c.what;
        EXPECT_EQ(pages->language()._get_fallback_locale_display(c.code), c.display) << c.what;
        // Support is derived from the grade: an incomplete base still counts as supported, and
        // "none" alone does not.
        EXPECT_EQ(pages->language().is_language_supported(c.code), std::string(c.status) != "none") << c.what;
    }
    // Without the directory the answers must be the same as for a directory with no matching file,
    // and no exception may leave the calls.
    fs::remove_all(env.cwd / "locales");
    EXPECT_EQ(pages->language().check_translation_status("tr_TR"), "none");
    EXPECT_EQ(pages->language()._get_fallback_locale_display("tr_TR"), "English (United States)");
}

// Lines that begin exactly with export LANG= or export LANGUAGE= are dropped wherever they stand,
// and one new pair is appended at the end. An indented line stays, because taking the only command
// out of an if block would leave a shell syntax error. A last line without a line end gets one
// first, or the new export would be glued to it.
TEST(ProfileLines, RewritesOnlyTheExportLines) {
    LangEnv env;
    auto pages = env.make_pages();
    const std::string profile = env.home / ".profile";
    struct Case {
        const char* what;
        const char* before;  // nullptr: no file
        const char* code;
        const char* after;
    } cases[] = {
        {"no profile", nullptr, "tr_TR", "export LANG=tr_TR.UTF-8\nexport LANGUAGE=tr:en\n"},
        {"no language lines", "PATH=x\n# comment\n", "pt_BR", "PATH=x\n# comment\nexport LANG=pt_BR.UTF-8\nexport LANGUAGE=pt:en\n"},
        {"every old pair goes",
         "a\nexport LANG=x\nexport LANGUAGE=y\nexport LANG=z\nb\n", "de_DE",
         "a\nb\nexport LANG=de_DE.UTF-8\nexport LANGUAGE=de:en\n"},
        {"other spellings stay",
         "if true; then\n  export LANG=in.block\nfi\nexport LANGUAGES=q\nLANG=plain\nexport LANG =spaced\nexport LC_ALL=C\n",
         "eo",
         "if true; then\n  export LANG=in.block\nfi\nexport LANGUAGES=q\nLANG=plain\nexport LANG =spaced\nexport LC_ALL=C\n"
         "export LANG=eo.UTF-8\nexport LANGUAGE=eo:en\n"},
        {"last line without line end", "if x; then\n  y\nfi", "tr_TR",
         "if x; then\n  y\nfi\nexport LANG=tr_TR.UTF-8\nexport LANGUAGE=tr:en\n"},
        {"CRLF lines keep their ends", "a\r\nexport LANG=old\r\nb\r\n", "tr_TR",
         "a\r\nb\r\nexport LANG=tr_TR.UTF-8\nexport LANGUAGE=tr:en\n"},
        {"modifier after the codeset", "", "sr_RS@latin",
         "export LANG=sr_RS.UTF-8@latin\nexport LANGUAGE=sr:en\n"},
    };
    for (const auto& c : cases) {
        // Removing the file first gives the nullptr case a real absence and keeps one case's
        // result from becoming the next one's input.
        fs::remove(profile);
        if (c.before) write_text(profile, c.before);
        testing::internal::CaptureStdout();
        pages->language().set_user_language_utf8(c.code);
        std::string out = testing::internal::GetCapturedStdout();
        // The whole file is compared, so a lost, reordered or re-encoded line elsewhere in the
        // profile fails the case too.
        EXPECT_EQ(read_text(profile), c.after) << c.what;
        EXPECT_EQ(out, "[OOBE] Language updated -> LANG=" + langcodes::with_utf8(c.code) + "\n") << c.what;
    }
    // Twice: one pair, the latest.
    fs::remove(profile);
    write_text(profile, "x\n");
    testing::internal::CaptureStdout();
    pages->language().set_user_language_utf8("tr_TR");
    // The second call has to recognise the pair the first one wrote; if the written form and the
    // matched form drifted apart, the profile would grow by two lines with each change.
    pages->language().set_user_language_utf8("de_DE");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_text(profile), "x\nexport LANG=de_DE.UTF-8\nexport LANGUAGE=de:en\n");
}

// A link at ~/.profile stays a link, also one whose file does not exist
// yet: the file is made at the end of the chain.
TEST(ProfileLines, ALinkStaysALink) {
    LangEnv env;
    auto pages = env.make_pages();
    const std::string profile = env.home / ".profile";
    fs::create_directories(env.home / "dotfiles");
    // The target is relative, so it resolves against the directory holding the link and not the
    // working directory. The file is not created here, which leaves the link dangling for the
    // first call.
    fs::create_symlink("dotfiles/profile", profile);
    testing::internal::CaptureStdout();
    pages->language().set_user_language_utf8("tr_TR");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[OOBE] Language updated -> LANG=tr_TR.UTF-8\n");
    // Moving a finished file over ~/.profile itself would replace the link with a plain file, so
    // the write has to go to the place the link leads to.
    EXPECT_TRUE(fs::is_symlink(profile));
    EXPECT_EQ(read_text(env.home / "dotfiles/profile"), "export LANG=tr_TR.UTF-8\nexport LANGUAGE=tr:en\n");
    testing::internal::CaptureStdout();
    // The second call covers the other state, a link whose target exists by now and holds the old
    // pair.
    pages->language().set_user_language_utf8("de_DE");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_symlink(profile));
    EXPECT_EQ(read_text(env.home / "dotfiles/profile"), "export LANG=de_DE.UTF-8\nexport LANGUAGE=de:en\n");
}

TEST(ProfileLines, RefusesCodesThatWouldRunInTheShell) {
    LangEnv env;
    auto pages = env.make_pages();
    const std::string profile = env.home / ".profile";
    write_text(profile, "keep\n");
    // A code is written unquoted after export LANG=, where a semicolon or line break starts a new
    // command, $( ) and backquotes run one, a space splits the word, and quotes or a backslash
    // change how the rest is read. The empty code is refused as well.
    for (const char* code : {"", "tr_TR;reboot", "x$(id)", "a`b`", "tr TR", "tr_TR\nexport X=1", "'q'", "a\\b"}) {
        testing::internal::CaptureStdout();
        EXPECT_THROW(pages->language().set_user_language_utf8(code), std::invalid_argument) << code;
        // The check has to come before any effect: a refused code leaves neither a success line
        // nor a changed profile.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << code;
        EXPECT_EQ(read_text(profile), "keep\n") << code;
    }
}

TEST(ProfileLines, KeepsTheModeAndLeavesAnUnreadableProfileAlone) {
    LangEnv env;
    auto pages = env.make_pages();
    const std::string profile = env.home / ".profile";
    write_text(profile, "secret=1\n");
    ::chmod(profile.c_str(), 0600);
    testing::internal::CaptureStdout();
    pages->language().set_user_language_utf8("tr_TR");
    testing::internal::GetCapturedStdout();
    struct stat st;
    ASSERT_EQ(::stat(profile.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits. A rewrite
    // through a newly created file would get its mode from the umask unless the old mode is
    // carried over, which could open a private profile to other users.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Something that exists but cannot be read as a file: reported, untouched.
    fs::remove(profile);
    // A directory fails to read as a file for any user, whereas permission bits would not stop a
    // test run as root. The inner directory shows afterwards that nothing was removed or replaced.
    fs::create_directories(profile + "/inside");
    testing::internal::CaptureStdout();
    EXPECT_THROW(pages->language().set_user_language_utf8("tr_TR"), std::exception);
    // The success line belongs after the write, so a failed write must not print it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::is_directory(profile + "/inside"));
}

TEST(LanguageQueries, InstalledTestComparesTheExactLanguage) {
    LangEnv env;
    auto pages = env.make_pages();
    env.generated_locales({"C.utf8", "POSIX", "en_US.utf8", "ast_ES.utf8"});
    EXPECT_FALSE(pages->language().is_language_installed("tr_TR"));
    // The territory does not count: en_US.utf8 is enough for en_GB. The language part has to match
    // as a whole, since a prefix comparison would find as_IN in ast_ES.
    EXPECT_TRUE(pages->language().is_language_installed("en_GB"));
    EXPECT_FALSE(pages->language().is_language_installed("as_IN"));  // ast is not as
    EXPECT_TRUE(pages->language().is_language_installed("ast_ES"));
    // With no locale command to ask, the answer is false instead of an error.
    env.stubs.remove("locale");
    EXPECT_FALSE(pages->language().is_language_installed("en_US"));
    // The list names en_US, but the command reports failure, so its output is not used.
    env.stubs.answer("locale", "en_US.utf8\n", 1);
    EXPECT_FALSE(pages->language().is_language_installed("en_US"));
}

TEST(LanguageQueries, SortKeyOrdersPlainThenHyphenatedThenTp) {
    std::vector<std::string> codes = {"zh-hant", "tr", "tp", "zh-hans", "de", "en"};
    std::sort(codes.begin(), codes.end(),
              [](const auto& a, const auto& b) { return LanguageStep::_sort_key(a) < LanguageStep::_sort_key(b); });
    // Plain string order would put tp before tr and ahead of the zh codes. The key ranks the group
    // first and the code second, so tp ends up behind even the hyphenated ones.
    EXPECT_EQ(codes, (std::vector<std::string>{"de", "en", "tr", "zh-hans", "zh-hant", "tp"}));
}

namespace {
// A network step whose network page builder fails, to see the rebuild stop there.
class FailingNetwork : public NetworkStep {
public:
    FailingNetwork(PageHost& host, ClosingSide& closing, bool glib_error)
        : NetworkStep(host, closing), glib_error_(glib_error) {}
    // Stands in for the builder that the language change calls in the middle of its rebuild, so
    // whatever comes after it in the order must stay untouched.
    void build_internet_connect_page(const std::string&) override {
        if (glib_error_) throw Glib::FileError(Glib::FileError::NO_SUCH_ENTITY, "no network page from glib");
        throw std::runtime_error("no network page");
    }

private:
    bool glib_error_;  // glibmm's errors do not derive from std::exception
};

// Swaps in a factory for the network step alone; the other members of PageSteps stay as
// default-constructed. The flag is captured by value, so the factory holds no reference to a
// parameter of this function.
std::unique_ptr<OOBEPages> pages_with_failing_network(LangEnv& env, bool glib_error) {
    PageSteps steps;
    steps.network = [glib_error](PageHost& host, ClosingSide& closing) {
        return std::make_unique<FailingNetwork>(host, closing, glib_error);
    };
    return env.make_pages(std::move(steps));
}

// Looks at direct children only, which is enough because the test packs the marker straight into
// the page. A rebuild empties the page first, so a marker still present means the page was not
// rebuilt.
bool has_marker(Gtk::Box& page) {
    for (Gtk::Widget* w : page.get_children())
        if (w->get_name() == "marker") return true;
    return false;
}
}  // namespace

TEST(ApplyLanguage, SetsTheEnvironmentAndStopsTheRebuildAtAFailingBuilder) {
    LangEnv env;
    env.use_staged_english();
    auto owner = pages_with_failing_network(env, false);
    OOBEPages& pages = *owner;
    for (Gtk::Box* page : {&pages.keyboard().page_kbd, &page_box(pages, "lang_install"), &page_box(pages, "privacy")}) {
        // A managed label belongs to the box it is packed into, so a rebuild that clears the page
        // also disposes of the marker.
        auto* marker = Gtk::make_managed<Gtk::Label>("old");
        marker->set_name("marker");
        page->pack_start(*marker);
    }
    testing::internal::CaptureStdout();
    pages.language().apply_selected_language("pt_BR");
    std::string out = testing::internal::GetCapturedStdout();
    // The exception ends inside the call and becomes a warning; the language change itself does
    // not throw.
    EXPECT_EQ(out, "[OOBE] i18n rebuild warn: no network page\n");
    // The environment keeps the new language although the rebuild stopped halfway, so pages built
    // later come out in it.
    EXPECT_EQ(std::string(std::getenv("LANG")), "pt_BR.UTF-8");
    EXPECT_EQ(std::string(std::getenv("LANGUAGE")), "pt:en");
    EXPECT_FALSE(has_marker(pages.keyboard().page_kbd));        // rebuilt before the failure
    EXPECT_TRUE(has_marker(page_box(pages, "lang_install"))); // skipped after it
    EXPECT_TRUE(has_marker(page_box(pages, "privacy")));
}

TEST(ApplyLanguage, TheWarningCarriesTheTextOfAGlibmmError) {
    LangEnv env;
    auto owner = pages_with_failing_network(env, true);
    OOBEPages& pages = *owner;
    testing::internal::CaptureStdout();
    pages.language().apply_selected_language("de_DE");
    // This needs a handler of its own: one for std::exception alone would let the glibmm error
    // escape from the call.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[OOBE] i18n rebuild warn: no network page from glib\n");
    EXPECT_EQ(std::string(std::getenv("LANG")), "de_DE.UTF-8");
}

TEST(ApplyLanguage, NetworkPageIsRebuiltForTheStoredNextPage) {
    LangEnv env;
    auto pages = env.make_pages();
    EXPECT_FALSE(pages->shared.internet_next_page.has_value());
    pages->language().apply_selected_language("de_DE");
    // With nothing stored, the network page is rebuilt to lead to kbd, and that choice is stored.
    // A value already there, like lang_install below, survives the rebuild.
    EXPECT_EQ(pages->shared.internet_next_page, "kbd");
    pages->shared.internet_next_page = "lang_install";
    pages->language().apply_selected_language("fr_FR");
    EXPECT_EQ(pages->shared.internet_next_page, "lang_install");
    EXPECT_EQ(std::string(std::getenv("LANG")), "fr_FR.UTF-8");
    // The codeset goes between territory and modifier in LANG, while LANGUAGE keeps the bare
    // language followed by English.
    pages->language().apply_selected_language("sr_RS@latin");
    EXPECT_EQ(std::string(std::getenv("LANG")), "sr_RS.UTF-8@latin");
    EXPECT_EQ(std::string(std::getenv("LANGUAGE")), "sr:en");
    pages->language().apply_selected_language("eo");
    EXPECT_EQ(std::string(std::getenv("LANG")), "eo.UTF-8");
    EXPECT_EQ(std::string(std::getenv("LANGUAGE")), "eo:en");
}

TEST(Navigation, ShowPageBuildsOnlyWhatIsMissingAndFallsBackToKbd) {
    LangEnv env;
    auto pages = env.make_pages();
    int builds = 0;
    auto builder = [&] { ++builds; };

    // The page exists, so the builder must not run; building it again would throw away what the
    // page already holds.
    pages->show_page("privacy", builder);
    EXPECT_EQ(pages->stack.get_visible_child_name(), "privacy");
    EXPECT_EQ(builds, 0);

    // show_all runs first: a widget added hidden becomes visible.
    auto* late = Gtk::make_managed<Gtk::Label>("late");
    page_box(*pages, "privacy").pack_start(*late);
    EXPECT_FALSE(late->get_visible());
    pages->show_page("privacy");
    EXPECT_TRUE(late->get_visible());

    testing::internal::CaptureStdout();
    pages->show_page("nowhere");
    // Leaves kbd first, so that the next call has to bring it back for the check below to hold.
    pages->stack.set_visible_child("lang");
    // This builder counts its call but adds no page. The name is therefore still missing after it
    // ran, and the fallback applies just as it does without a builder.
    pages->show_page("nowhere2", builder);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(pages->stack.get_visible_child_name(), "kbd");
    EXPECT_EQ(out,
              "[OOBE] Missing Stack page: 'nowhere'. Falling back to 'kbd'.\n"
              "[OOBE] Missing Stack page: 'nowhere2'. Falling back to 'kbd'.\n");

    // Without a kbd page the line is still printed and the page stays.
    pages->stack.set_visible_child("theme");
    pages->stack.remove(pages->keyboard().page_kbd);
    testing::internal::CaptureStdout();
    pages->show_page("nowhere");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[OOBE] Missing Stack page: 'nowhere'. Falling back to 'kbd'.\n");
    EXPECT_EQ(pages->stack.get_visible_child_name(), "theme");
}

TEST(Navigation, ClearEmptiesABoxAndKeepsWidgetsOthersOwn) {
    LangEnv env;
    auto pages = env.make_pages();
    Gtk::Box box;
    pages->_clear(box);
    EXPECT_TRUE(box.get_children().empty());
    Gtk::Label kept("kept");  // owned here, not by the box
    box.pack_start(kept);
    box.pack_start(*Gtk::make_managed<Gtk::Label>("a"));
    box.pack_start(*Gtk::make_managed<Gtk::Label>("b"));
    pages->_clear(box);
    // Both kinds of child leave the box: the managed labels go with it, while the plain one is
    // merely detached.
    EXPECT_TRUE(box.get_children().empty());
    Gtk::Box other;
    // A GTK widget has one parent at a time, so this packing works only if _clear really detached
    // the label and left it alive.
    other.pack_start(kept);
    EXPECT_EQ(kept.get_parent(), &other);
    // Detaches the label before the locals are destroyed, since other goes first and would still
    // hold it.
    other.remove(kept);
}

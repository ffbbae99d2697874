// pellum-mimemanager from outside: every sub-command's output byte for byte,
// exit statuses, what it writes and what it never writes.
#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "manager_fixture.hpp"

using nlohmann::ordered_json;
using pellum::test::exists;
using pellum::test::read_text;
using pellum::test::write_text;

namespace {
// The skeleton written for a user who has no mimeapps.list yet. Tests compare against it to show
// that a command left the file alone.
const std::string created = "[Default Applications]\n[Added Associations]\n[Removed Associations]\n";

// ordered_json keeps the keys in the order they were printed, which the ordering tests depend on.
// Output that is not valid JSON throws and so fails the test.
ordered_json parse(const CliResult& r) { return ordered_json::parse(r.out); }
}  // namespace

// ---- command line --------------------------------------------------------------

TEST_F(ManagerTest, NoArgumentsShowsHelpAndPreparesTheUserFiles) {
    CliResult r = run({});
    EXPECT_EQ(r.rc, 0);
    // The text is the same as for --help, but the side effects differ: a bare run creates the
    // applications directory and mimeapps.list, while --help leaves the home directory untouched.
    EXPECT_EQ(r.out, run({"--help"}).out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists(home_ / ".local/share/applications"));
    EXPECT_EQ(mimeapps(), created);
    // The three header lines take 23 + 21 + 23 = 67 bytes, newlines included, so a stray blank
    // line or a missing final newline would show here.
    EXPECT_EQ(mimeapps().size(), 67u);
}

TEST_F(ManagerTest, HelpListsEveryCommandInOrderAndCreatesNothing) {
    CliResult r = run({"-h"});
    ASSERT_EQ(r.rc, 0);
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"list-apps", "List all applications"},
        {"list-mime", "List all MIME types and their applications"},
        {"get-defaults", "Get default applications"},
        {"set-default", "Set default application for a MIME type"},
        {"remove-default", "Remove default application for a MIME type"},
        {"get-file-mime", "Get MIME type for a file"},
        {"get-file-default", "Get default application for a file"},
        {"get-app-info", "Get application information"},
        {"list-categories", "List all MIME type categories"},
        {"get-apps-by-category", "Get apps that can handle each category"},
        {"get-defaults-by-category", "Get current default app for each category"},
        {"set-category-default", "Set default app for all files in a category"},
        {"get-critical-mimes", "List MIME types that cannot be changed"}};
    size_t at = r.out.find("Pellum MIME Manager");
    ASSERT_NE(at, std::string::npos);
    at = r.out.find("Commands", at);
    ASSERT_NE(at, std::string::npos);
    for (const auto& [name, help] : commands) {
        // Each search starts where the previous command's line ended, so a command printed out of
        // order is not found. The trailing space keeps "get-defaults" from matching
        // "get-defaults-by-category".
        size_t line = r.out.find("\n  " + name + " ", at);
        ASSERT_NE(line, std::string::npos) << name;
        size_t eol = r.out.find('\n', line + 1);
        EXPECT_NE(r.out.substr(line, eol - line).find(help), std::string::npos) << name;
        // The position stays on the newline itself, because the next search pattern begins with
        // one.
        at = eol;
    }

    CliResult sub = run({"set-category-default", "--help"});
    EXPECT_EQ(sub.rc, 0);
    size_t cat = sub.out.find("category");
    size_t cat_help = sub.out.find("Category name (images, documents, etc.)");
    size_t desk_help = sub.out.find("Desktop file");
    EXPECT_NE(cat_help, std::string::npos);
    EXPECT_LT(cat, cat_help);
    EXPECT_LT(cat_help, desk_help);
    EXPECT_EQ(sub.out.rfind("usage: pellum-mimemanager set-category-default", 0), 0u);
    // Help must be answered before the user files are prepared; otherwise asking for it would
    // leave .config and .local behind.
    EXPECT_FALSE(exists(home_ / ".config"));
    EXPECT_FALSE(exists(home_ / ".local"));
}

TEST_F(ManagerTest, UsageErrorsExitTwoAndCreateNothing) {
    // The cases cover an unknown command, a missing value, a surplus value, a name in the wrong
    // case, unknown options before and after the command, and a command with no values at all.
    const std::vector<std::vector<std::string>> cases = {
        {"bogus"}, {"set-default", "text/plain"}, {"get-defaults", "extra"}, {"LIST-APPS"}, {"-x"},
        {"list-apps", "--frob"}, {"set-category-default"}};
    for (const auto& args : cases) {
        CliResult r = run(args);
        EXPECT_EQ(r.rc, 2) << args[0];
        EXPECT_EQ(r.out, "");
        // Only the start is compared, because the usage line names either the program alone or the
        // program and sub-command, depending on which of them rejected the arguments.
        EXPECT_EQ(r.err.rfind("usage: pellum-mimemanager", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("error: "), std::string::npos);
    }
    EXPECT_FALSE(exists(home_ / ".config"));
    EXPECT_FALSE(exists(home_ / ".local"));
    EXPECT_TRUE(xdg_calls().empty());
}

TEST_F(ManagerTest, CriticalMimesAreFiveLines) {
    // An installed handler and a default for inode/directory are set up to show that neither
    // changes the list: three types plus the two bracket lines make the five.
    sys_file("a.desktop", app("A", "inode/directory;"));
    set_mimeapps("[Default Applications]\ninode/directory=a.desktop\n");
    CliResult r = run({"get-critical-mimes"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "[\n  \"application/x-vorp\",\n  \"application/x-vosc\",\n  \"inode/directory\"\n]\n");
}

// A result that cannot be written is a failure the caller sees: status 1
// and one line that says so, for the streamed, the one-line and the
// pretty forms and the help text alike.
TEST_F(ManagerTest, AResultThatCannotBeWrittenExitsOne) {
    // The 400 entries make the list-apps result tens of kilobytes long, so a writer with an
    // ordinary buffer meets the error while still producing output. The short results may meet it
    // only when they are flushed at the end.
    for (int i = 0; i < 400; ++i) sys_file("app" + std::to_string(i) + ".desktop", app("App", "text/plain;"));
    const std::vector<std::vector<std::string>> commands = {
        {"list-apps"}, {"set-default", "text/plain", "app1.desktop"}, {"get-critical-mimes"},
        {"get-app-info", "none.desktop"}, {}, {"--help"}};
    for (const auto& args : commands) {
        ManagerFixture::RunOptions o;
        // Linux's /dev/full accepts being opened but fails each write with ENOSPC, which is where
        // "No space left on device" comes from.
        o.stdout_file = "/dev/full";
        CliResult r = run(args, o);
        // One case has no arguments, and front() on an empty vector is undefined, so the label is
        // chosen first.
        const std::string what = args.empty() ? "(none)" : args.front();
        EXPECT_EQ(r.rc, 1) << what;
        EXPECT_EQ(r.err, "pellum-mimemanager: error: cannot write to standard output: No space left on device\n")
            << what;
    }
    // The status reports the lost output, not a lost change: set-default had already stored the
    // association when printing its result failed, so exit 1 does not mean that nothing was
    // written.
    EXPECT_NE(mimeapps().find("text/plain=app1.desktop"), std::string::npos);
}

TEST_F(ManagerTest, ExistingMimeappsIsNeverRewrittenAtStart) {
    // An empty file still counts as existing. Filling it with the skeleton would overwrite what
    // the user has, so only a missing file is created.
    set_mimeapps("");
    EXPECT_EQ(run({"list-categories"}).rc, 0);
    EXPECT_EQ(mimeapps(), "");
}

TEST_F(ManagerTest, FailingToPrepareTheUserFilesExitsOne) {
    // A regular file named .config prevents the directory from being created. The command used
    // here prints a fixed list and needs no user file, which shows that preparation comes first
    // and that its failure stops the command before any output.
    write_text(home_ / ".config", "a file in the way");
    CliResult r = run({"get-critical-mimes"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(".config"), std::string::npos) << r.err;
}

// ---- applications ----------------------------------------------------------

TEST_F(ManagerTest, ListAppsPrintsTheRecordExactly) {
    // The input mixes non-ASCII text, quotes and an empty item between two semicolons. The empty
    // item is dropped, so MimeType has two elements and not three.
    sys_file("caf\xc3\xa9.desktop",
             "[Desktop Entry]\nName=Caf\xc3\xa9 \xf0\x9f\x98\x80 \"Q\"\nExec=cafe --x=1 %U\nIcon=cafe\n"
             "MimeType=text/plain;;text/x-c;\n");
    CliResult r = run({"list-apps"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    // Output is pure ASCII. Characters beyond U+FFFF become a surrogate pair: for U+1F600,
    // subtracting 0x10000 leaves 0xF600, whose upper ten bits give d83d and lower ten bits de00.
    // Key order and indentation are part of the comparison, and Path shows the directory as the
    // program sees it, not the test's own directory.
    EXPECT_EQ(r.out,
              "{\n"
              "  \"caf\\u00e9.desktop\": {\n"
              "    \"Name\": \"Caf\\u00e9 \\ud83d\\ude00 \\\"Q\\\"\",\n"
              "    \"Exec\": \"cafe --x=1 %U\",\n"
              "    \"Icon\": \"cafe\",\n"
              "    \"MimeType\": [\n"
              "      \"text/plain\",\n"
              "      \"text/x-c\"\n"
              "    ],\n"
              "    \"NoDisplay\": false,\n"
              "    \"Path\": \"/usr/share/applications/caf\\u00e9.desktop\",\n"
              "    \"IsVorp\": false\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(run({"list-mime"}).out,
              "{\n  \"text/plain\": [\n    \"caf\\u00e9.desktop\"\n  ],\n  \"text/x-c\": [\n"
              "    \"caf\\u00e9.desktop\"\n  ]\n}\n");
}

TEST_F(ManagerTest, EmptyTreesGiveEmptyObjects) {
    EXPECT_EQ(run({"list-apps"}).out, "{}\n");
    EXPECT_EQ(run({"list-mime"}).out, "{}\n");
    EXPECT_EQ(run({"get-defaults"}).out, "{}\n");
    // A system directory that does not exist is no error: the command still exits 0 and lists the
    // user's entry. That entry also shows that a MimeType value needs no closing semicolon.
    RunOptions hidden;
    hidden.hide_system_dir = true;
    user_file("u.desktop", app("U", "a/b"));
    auto r = run({"list-apps"}, hidden);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(parse(r).size(), 1u);
}

TEST_F(ManagerTest, DesktopEntriesAreFilteredAndRepaired) {
    struct Case {
        std::string file;
        std::string text;
        bool listed;
        std::string name;
    };
    // NoDisplay hides an entry for "TRUE" in any case and with spaces around the equals sign, but
    // not for "yes". An entry without types, without a proper header, or with a byte-order mark
    // before the header is left out, and so is a file whose suffix is in capitals. CR alone and
    // CRLF both end lines. Bytes that are not UTF-8 become U+FFFD: three stray Latin-1 bytes give
    // three of them, a cut-off three-byte sequence gives one. The binary case passes its length,
    // 20, because the literal contains NUL bytes.
    const std::vector<Case> cases = {
        {"nodisplay.desktop", app("N", "a/b", "NoDisplay = TRUE\n"), false, ""},
        {"nodisplay-yes.desktop", app("Y", "a/b", "NoDisplay=yes\n"), true, "Y"},
        {"nomime.desktop", "[Desktop Entry]\nName=M\n", false, ""},
        {"emptied.desktop", app("E", "a/b", "MimeType=\n"), false, ""},
        {"bom.desktop", "\xef\xbb\xbf" + app("B", "a/b"), false, ""},
        {"noheader.desktop", "Name=H\nMimeType=a/b\n", false, ""},
        {"cr.desktop", "[Desktop Entry]\rName=CR\rMimeType=a/b\r", true, "CR"},
        {"crlf.desktop", "[Desktop Entry]\r\nName=CRLF\r\nMimeType=a/b\r\n", true, "CRLF"},
        {"latin1.desktop", "[Desktop Entry]\nName=Gr\xfc\xdf\xe9\nMimeType=a/b\n", true,
         "Gr\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"truncated.desktop", "[Desktop Entry]\nName=T\xe2\x82\nMimeType=a/b\n", true, "T\xef\xbf\xbd"},
        {"UPPER.DESKTOP", app("U", "a/b"), false, ""},
        {"binary.desktop", std::string("\0\x01\xff[Desktop Entry]\0\n", 20) + app("Z", "a/b"), true, "Z"},
    };
    for (const auto& c : cases) sys_file(c.file, c.text);
    CliResult r = run({"list-apps"});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    ordered_json apps = parse(r);
    for (const auto& c : cases) {
        // Presence is asserted before the name is read, since operator[] on a missing key would
        // add a null member to the object.
        ASSERT_EQ(apps.contains(c.file), c.listed) << c.file;
        if (c.listed) {
            EXPECT_EQ(apps[c.file]["Name"], c.name) << c.file;
        }
    }
    // Asking for a hidden entry by name gives the same null as an unknown one. That is a normal
    // answer with status 0, so callers must look at the output.
    CliResult info = run({"get-app-info", "nodisplay"});
    EXPECT_EQ(info.rc, 0);
    EXPECT_EQ(info.out, "null\n");
}

TEST_F(ManagerTest, UserEntriesReplaceSystemOnesInPlace) {
    sys_file("a.desktop", app("SysA", "x/a"));
    sys_file("b.desktop", app("SysB", "x/b"));
    sys_file("s.vorp.app.desktop", app("SysVorp", "x/v"));
    user_file("b.desktop", app("UserB", "x/b"));
    user_file("u1.desktop", app("U1", "x/u"));
    user_file("pkg.vorp.tool.desktop", app("Vorp", "x/v"));
    user_file("u2.desktop", app("U2", "x/u"));
    CliResult r = run({"list-apps"});
    ASSERT_EQ(r.rc, 0);
    ordered_json apps = parse(r);

    // The expected order has three steps: system files in listing order, then user entries with
    // ".vorp." in the name, then the remaining user files. b.desktop is not added again, because
    // the user's version takes over the system entry's position.
    std::vector<std::string> expected;
    for (const auto& n : listing(system_dir_.path())) expected.push_back(n);
    expected.push_back("pkg.vorp.tool.desktop");
    for (const auto& n : listing(home_ / ".local/share/applications"))
        if (n != "b.desktop" && n != "pkg.vorp.tool.desktop") expected.push_back(n);
    std::vector<std::string> keys;
    for (auto& [k, v] : apps.items()) keys.push_back(k);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(apps["b.desktop"]["Name"], "UserB");
    // The record is replaced as a whole, so Path points to the user's file as well, even though
    // the position is that of the system entry.
    EXPECT_EQ(apps["b.desktop"]["Path"], user_apps("b.desktop"));
    EXPECT_EQ(apps["pkg.vorp.tool.desktop"]["IsVorp"], true);
    EXPECT_EQ(apps["s.vorp.app.desktop"]["IsVorp"], true);
    EXPECT_EQ(apps["a.desktop"]["IsVorp"], false);

    // The MIME index follows the same order; a type listed twice stands twice.
    user_file("u1.desktop", app("U1", "x/u;x/u;x/b"));
    ordered_json index = parse(run({"list-mime"}));
    // The wanted list is filtered from the keys above and not written out, because directory order
    // differs between file systems.
    std::vector<std::string> b_list, want_b;
    for (auto& n : index["x/b"]) b_list.push_back(n);
    for (auto& k : keys)
        if (k == "b.desktop" || k == "u1.desktop") want_b.push_back(k);
    EXPECT_EQ(b_list, want_b);
    EXPECT_EQ(std::count(index["x/u"].begin(), index["x/u"].end(), "u1.desktop"), 2);
}

TEST_F(ManagerTest, UnreadableEntriesAreReportedAndSkipped) {
    sys_file("good.desktop", app("G", "a/b"));
    sys_file("locked.desktop", app("L", "a/b"));
    ::chmod(sys_path("locked.desktop").c_str(), 0);
    ::mkdir(sys_path("dir.desktop").c_str(), 0755);
    // An unreadable file in the user's directory with ".vorp." in its name, to exercise the
    // entries that are scanned separately.
    user_file("x.vorp.y.desktop", app("V", "a/b"));
    ::chmod(user_apps("x.vorp.y.desktop").c_str(), 0);
    RunOptions opts;
    // Mode 0 does not stop a process that may override file permissions, as root may. Tests that
    // depend on a permission error set this option so that they also hold when run as root.
    opts.without_dac = true;
    CliResult r = run({"list-apps"}, opts);
    ASSERT_EQ(r.rc, 0) << r.err;
    ordered_json apps = parse(r);
    EXPECT_EQ(apps.size(), 1u);
    EXPECT_TRUE(apps.contains("good.desktop"));
    // The program reports the path under /usr/share/applications, while sys_path gives the place
    // where the test created the file. Cutting off the test directory leaves "/locked.desktop" to
    // append to the visible path.
    const std::string locked = sys_path("locked.desktop").substr(system_dir_.path().size());
    EXPECT_NE(r.err.find("Error parsing /usr/share/applications" + locked +
                         ": [Errno 13] Permission denied: '/usr/share/applications" + locked + "'\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Error parsing /usr/share/applications/dir.desktop: [Errno 21] Is a directory: "
                         "'/usr/share/applications/dir.desktop'\n"),
              std::string::npos);
    // The package entry is read by two scans, so its line comes twice.
    const std::string vorp_line = "Error parsing " + user_apps("x.vorp.y.desktop") + ": [Errno 13]";
    size_t first = r.err.find(vorp_line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(r.err.find(vorp_line, first + 1), std::string::npos);
}

// A directory large enough to be read by several threads: records, the MIME
// index and the error lines still come in listing order, each record from its
// own file.
TEST_F(ManagerTest, LargeDirectoryKeepsListingOrder) {
    for (int i = 0; i < 600; ++i) {
        const std::string n = "app" + std::to_string(i) + ".desktop";
        // Directories stand at 5, 102, 199 and so on, and unreadable files at 7, 96, 185 and so
        // on. Below 600 the two series do not meet, so each bad entry has exactly one expected
        // error.
        if (i % 97 == 5) {
            ::mkdir(sys_path(n).c_str(), 0755);
            continue;
        }
        sys_file(n, app("A" + std::to_string(i), "x/t" + std::to_string(i % 3)));
        if (i % 89 == 7) ::chmod(sys_path(n).c_str(), 0);
    }
    RunOptions opts;
    opts.without_dac = true;
    CliResult r = run({"list-apps"}, opts);
    ASSERT_EQ(r.rc, 0) << r.err;

    std::vector<std::string> keys, t0;
    std::string errors;
    for (const auto& n : listing(system_dir_.path())) {
        // stoi stops at the dot, so "app102.desktop" without its first three characters gives 102,
        // and the loop can work out again what was created under that name.
        const int i = std::stoi(n.substr(3));
        const std::string path = "/usr/share/applications/" + n;
        if (i % 97 == 5) errors += "Error parsing " + path + ": [Errno 21] Is a directory: '" + path + "'\n";
        else if (i % 89 == 7) errors += "Error parsing " + path + ": [Errno 13] Permission denied: '" + path + "'\n";
        else {
            keys.push_back(n);
            if (i % 3 == 0) t0.push_back(n);
        }
    }
    // The whole error stream is compared, so a line that is missing, repeated or out of order
    // fails the test. Lines written directly by parallel readers could come in a different order
    // on each run.
    EXPECT_EQ(r.err, errors);
    ordered_json apps = parse(r);
    std::vector<std::string> got;
    for (auto& [k, v] : apps.items()) {
        got.push_back(k);
        // The name is rebuilt from the key by removing "app" (3) and ".desktop" (8):
        // "app12.desktop" has 13 characters, which leaves the 2 of "12". A record paired with
        // another file's contents would fail here.
        EXPECT_EQ(v["Name"], "A" + k.substr(3, k.size() - 3 - 8)) << k;
        EXPECT_EQ(v["Path"], "/usr/share/applications/" + k);
    }
    EXPECT_EQ(got, keys);

    CliResult mime = run({"list-mime"}, opts);
    EXPECT_EQ(mime.err, errors);
    EXPECT_EQ(parse(mime)["x/t0"].get<std::vector<std::string>>(), t0);
}

TEST_F(ManagerTest, UnlistableApplicationsDirectoryExitsOne) {
    // The first run creates the directory that is then locked. Unlike a single unreadable entry,
    // which is reported and skipped, a directory that cannot be listed ends the command without
    // partial output.
    run({});
    ::chmod((home_ / ".local/share/applications").c_str(), 0);
    RunOptions opts;
    opts.without_dac = true;
    CliResult r = run({"list-apps"}, opts);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos);
}

TEST_F(ManagerTest, AppInfoFindsByNamePathAndSubdirectory) {
    sys_file("ed.desktop", app("Ed", "text/plain"));
    sys_file("sub/deep.desktop", app("Deep", "a/b"));
    user_file("nomime.desktop", "[Desktop Entry]\nName=X\n");
    write_text(home_ / "elsewhere.desktop", app("Else", "a/b"));

    // The suffix is optional, a relative name may lead into a subdirectory, and an absolute path
    // is taken as it stands, even outside the application directories.
    EXPECT_EQ(parse(run({"get-app-info", "ed"}))["Name"], "Ed");
    EXPECT_EQ(parse(run({"get-app-info", "ed.desktop"}))["Path"], "/usr/share/applications/ed.desktop");
    ordered_json deep = parse(run({"get-app-info", "sub/deep"}));
    EXPECT_EQ(deep["Path"], "/usr/share/applications/sub/deep.desktop");
    EXPECT_EQ(deep["Name"], "Deep");
    EXPECT_EQ(parse(run({"get-app-info", home_ / "elsewhere.desktop"}))["Name"], "Else");
    EXPECT_EQ(run({"get-app-info", "nomime"}).out, "null\n");
    EXPECT_EQ(run({"get-app-info", "nothing-here"}).out, "null\n");

    // An empty name resolves to the applications directory itself, without a suffix being added.
    // Opening that fails as a directory, so there is an error line, but the answer is still null
    // with status 0.
    CliResult empty = run({"get-app-info", ""});
    EXPECT_EQ(empty.rc, 0);
    EXPECT_EQ(empty.out, "null\n");
    EXPECT_EQ(empty.err,
              "Error parsing /usr/share/applications/: [Errno 21] Is a directory: '/usr/share/applications/'\n");
}

// ---- defaults --------------------------------------------------------------

TEST_F(ManagerTest, DefaultsMergeUserFirstThenSystem) {
    // Covers the syntax of the user's file: keys are lowercased, ":" separates as well as "=",
    // "%%" stands for one "%", and an empty value is kept. A list such as "a.desktop;b.desktop;"
    // stays one string. The text/plain line under Added Associations must not count as a default.
    set_mimeapps(
        "[Added Associations]\ntext/plain=zzz.desktop;\n"
        "[Default Applications]\nText/Plain = user.desktop\nimage/png: a.desktop;b.desktop;\nempty/type=\n"
        "pct/type = 100%% sure\n");
    // The system file only adds types that the user has not set, so its text/plain is ignored and
    // video/mp4 follows the user's entries. Entries under [DEFAULT] apply to the other sections
    // too, which is how the http handler gets into the result.
    sys_file("mimeapps.list",
             "[Default Applications]\ntext/plain=sys.desktop\nvideo/mp4=mpv.desktop\n"
             "[DEFAULT]\nx-scheme-handler/http=web.desktop\n");
    CliResult r = run({"get-defaults"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "{\n  \"text/plain\": \"user.desktop\",\n  \"image/png\": \"a.desktop;b.desktop;\",\n"
              "  \"empty/type\": \"\",\n  \"pct/type\": \"100% sure\",\n  \"video/mp4\": \"mpv.desktop\",\n"
              "  \"x-scheme-handler/http\": \"web.desktop\"\n}\n");
}

TEST_F(ManagerTest, MalformedMimeappsEndsReadingCommandsWithStatusOne) {
    // Each text breaks one rule of the format. The duplicate key is a duplicate only because keys
    // are lowercased: text/plain and TEXT/plain become the same name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"duplicate section", "[Default Applications]\n[Default Applications]\n"},
        {"duplicate key", "[Default Applications]\ntext/plain=a\nTEXT/plain=b\n"},
        {"stray line before header", "text/plain=a\n[Default Applications]\n"},
        {"line without delimiter", "[Default Applications]\nnonsense\n"},
        {"lone percent", "[Default Applications]\ntext/plain=50%.desktop\n"},
        {"byte-order mark", "\xef\xbb\xbf[Default Applications]\ntext/plain=a\n"},
        {"invalid UTF-8", "[Default Applications]\ntext/plain=\xff.desktop\n"},
    };
    for (const auto& [what, text] : cases) {
        set_mimeapps(text);
        for (const char* cmd : {"get-defaults", "get-defaults-by-category"}) {
            CliResult r = run({cmd});
            EXPECT_EQ(r.rc, 1) << what << " " << cmd;
            EXPECT_EQ(r.out, "") << what;
            // The message must name the file at fault, because the user's file and the system's
            // can both cause this failure.
            EXPECT_NE(r.err.find(mimeapps_path()), std::string::npos) << what << ": " << r.err;
        }
        // A reading command leaves the broken file byte for byte as it was, so the user can still
        // repair it by hand.
        EXPECT_EQ(mimeapps(), text) << what;
    }
    // The same faults in the system file end the command as well.
    set_mimeapps(created);
    sys_file("mimeapps.list", "[Default Applications]\na=1\na=2\n");
    EXPECT_EQ(run({"get-defaults"}).rc, 1);
    // A bad "%" outside the sections that are read is harmless.
    sys_file("mimeapps.list", "[Removed Associations]\na=50%\n[Default Applications]\nb=ok\n");
    EXPECT_EQ(run({"get-defaults"}).out, "{\n  \"b\": \"ok\"\n}\n");
}

TEST_F(ManagerTest, UnreadableUserFileCountsAsEmpty) {
    set_mimeapps("[Default Applications]\ntext/plain=user.desktop\n");
    ::chmod(mimeapps_path().c_str(), 0);
    sys_file("mimeapps.list", "[Default Applications]\ntext/plain=sys.desktop\n");
    RunOptions opts;
    opts.without_dac = true;
    // A file that cannot be opened is treated differently from one that cannot be parsed: the
    // user's choices drop out, the system's defaults take their place, and the status stays 0.
    CliResult r = run({"get-defaults"}, opts);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "{\n  \"text/plain\": \"sys.desktop\"\n}\n");
}

TEST_F(ManagerTest, FileTypeQueryAndFileDefault) {
    // The manager runs "query filetype FILE", so $3 is the file name. Each suffix selects one kind
    // of answer: a normal type, one in capitals, blank output, or a failure with its own message.
    stubs_->script("xdg-mime",
                   "case \"$3\" in\n"
                   "  *.txt) echo text/plain ;;\n"
                   "  *.PNG) printf 'IMAGE/PNG\\n' ;;\n"
                   "  *.blank) printf '  \\n' ;;\n"
                   "  *.fail) echo 'xdg-mime: no such file' >&2; exit 5 ;;\n"
                   "esac\n");
    set_mimeapps("[Default Applications]\ntext/plain=ed.desktop\nimage/png=view.desktop\n");
    EXPECT_EQ(run({"get-file-mime", "a b 'c\".txt"}).out, "{\"mime_type\": \"text/plain\"}\n");
    // The name with spaces and both kinds of quotes arrives as one unchanged argument, so it must
    // not pass through a shell on the way.
    EXPECT_EQ(xdg_calls().back(), (std::vector<std::string>{"query", "filetype", "a b 'c\".txt"}));
    EXPECT_EQ(run({"get-file-default", "notes.txt"}).out, "{\"default_app\": \"ed.desktop\"}\n");
    // The type comes back as IMAGE/PNG and is looked up as it stands, while keys in the defaults
    // are lowercase, so image/png=view.desktop does not match.
    EXPECT_EQ(run({"get-file-default", "x.PNG"}).out, "{\"default_app\": null}\n");
    // Blank output is trimmed to an empty type, which is not the same as the null of a failed
    // query.
    EXPECT_EQ(run({"get-file-mime", "x.blank"}).out, "{\"mime_type\": \"\"}\n");
    EXPECT_EQ(run({"get-file-default", "x.blank"}).out, "{\"default_app\": null}\n");
    // An empty default is a default: its empty text, not null.
    set_mimeapps("[Default Applications]\ntext/plain=\n");
    EXPECT_EQ(run({"get-file-default", "notes.txt"}).out, "{\"default_app\": \"\"}\n");

    CliResult fail = run({"get-file-mime", "x.fail"});
    EXPECT_EQ(fail.rc, 0);
    EXPECT_EQ(fail.out, "{\"mime_type\": null}\n");
    EXPECT_NE(fail.err.find("xdg-mime: no such file\n"), std::string::npos);
    EXPECT_NE(fail.err.find("Error determining MIME type: "), std::string::npos);
    // A failed query reads no mimeapps.list, so a malformed one does not matter.
    set_mimeapps("[Default Applications]\na=1\na=2\n");
    CliResult r = run({"get-file-default", "x.fail"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "{\"default_app\": null}\n");

    RunOptions no_tool;
    // PATH names a directory that does not exist, so xdg-mime cannot be started at all. This is
    // reported in the manager's own words, yet the command still exits 0 with null.
    no_tool.env = {"PATH=" + stubs_->path() + "/nothing"};
    CliResult missing = run({"get-file-mime", "x.txt"}, no_tool);
    EXPECT_EQ(missing.rc, 0);
    EXPECT_EQ(missing.out, "{\"mime_type\": null}\n");
    EXPECT_EQ(missing.err, "Error determining MIME type: [Errno 2] No such file or directory: 'xdg-mime'\n");
}

// ---- categories -------------------------------------------------------------

TEST_F(ManagerTest, CategoryTableIsFixed) {
    CliResult r = run({"list-categories"});
    EXPECT_EQ(r.rc, 0);
    // The table is compared byte for byte with a stored file, so a change to a category, its types
    // or their order has to be made in both places.
    EXPECT_EQ(r.out, read_text(pellum::test::source_dir() + "/tests/mimemanager/fixtures/list-categories.json"));
}

TEST_F(ManagerTest, AppsByCategory) {
    sys_file("cal.desktop", app("Cal", "text/calendar;"));
    sys_file("view.desktop", app("View", "image/png;image/jpeg;"));
    sys_file("hidden.desktop", app("Hidden", "audio/mpeg;", "NoDisplay=true\n"));
    ordered_json by = parse(run({"get-apps-by-category"}));
    // Categories without an application are still listed, which is why eleven are expected
    // although only three have one here. text/calendar belongs to two categories, so its
    // application appears under both.
    ASSERT_EQ(by.size(), 11u);
    ordered_json cal = {{"id", "cal.desktop"}, {"name", "Cal"}, {"icon", "Cal-icon"}};
    EXPECT_EQ(by["text_viewer"], ordered_json::array({cal}));
    EXPECT_EQ(by["calendar"], ordered_json::array({cal}));
    EXPECT_EQ(by["image_viewer"],
              ordered_json::array({{{"id", "view.desktop"}, {"name", "View"}, {"icon", "View-icon"}}}));
    EXPECT_EQ(by["audio_player"], ordered_json::array());
    EXPECT_NE(run({"get-apps-by-category"}).out.find("\n  \"audio_player\": [],\n"), std::string::npos);
}

// One scan serves the category view: each file is read once, so an error
// line comes once.
TEST_F(ManagerTest, AppsByCategoryReadsEachFileOnce) {
    sys_file("view.desktop", app("View", "image/png;"));
    ::mkdir(sys_path("dir.desktop").c_str(), 0755);
    CliResult r = run({"get-apps-by-category"});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "Error parsing /usr/share/applications/dir.desktop: [Errno 21] Is a directory: "
                     "'/usr/share/applications/dir.desktop'\n");
    EXPECT_EQ(parse(r)["image_viewer"].size(), 1u);
}

TEST_F(ManagerTest, DefaultsByCategoryCountsAndBreaksTies) {
    sys_file("A.desktop", app("Reader", "application/pdf;"));
    sys_file("H.desktop", app("Hidden", "application/pdf;", "NoDisplay=true\n"));
    sys_file("M.desktop", "[Desktop Entry]\nName=NoTypes\n");
    struct Case {
        std::string defaults;
        std::string document_viewer;  // the category's JSON, one line
    };
    // The application that holds most of a category's types wins. With pdf=A and postscript=B each
    // has one, and A, listed first, is chosen; adding epub+zip=B makes it two to one for B. An
    // application that is not installed is shown with its id as the name and an empty icon. An
    // empty default still counts as a choice, so it gives an object with empty fields and not
    // null.
    const std::vector<Case> cases = {
        {"application/pdf=A.desktop\napplication/postscript=B\n",
         R"({"id":"A.desktop","name":"Reader","icon":"Reader-icon"})"},
        {"application/pdf=A.desktop\napplication/postscript=B\napplication/epub+zip=B\n",
         R"({"id":"B","name":"B","icon":""})"},
        {"application/postscript=x.desktop;y.desktop;\n", R"({"id":"x.desktop;y.desktop;","name":"x.desktop;y.desktop;","icon":""})"},
        {"application/pdf=\n", R"({"id":"","name":"","icon":""})"},
        {"text/plain=A.desktop\n", "null"},
        // Hidden, or without MIME types: not an installed application.
        {"application/pdf=H.desktop\n", R"({"id":"H.desktop","name":"H.desktop","icon":""})"},
        {"application/pdf=M.desktop\n", R"({"id":"M.desktop","name":"M.desktop","icon":""})"},
    };
    for (const auto& c : cases) {
        set_mimeapps("[Default Applications]\n" + c.defaults);
        CliResult r = run({"get-defaults-by-category"});
        ASSERT_EQ(r.rc, 0);
        ordered_json by = parse(r);
        // The count is checked before operator[] is used, because that operator adds a null member
        // for a missing key, and a category left out would then pass as the "null" case.
        EXPECT_EQ(by.size(), 11u);
        EXPECT_EQ(by["document_viewer"].dump(), c.document_viewer) << c.defaults;
    }
    set_mimeapps("[Default Applications]\ntext/calendar=A.desktop\n");
    CliResult r = run({"get-defaults-by-category"});
    EXPECT_EQ(r.out,
              "{\n  \"text_viewer\": {\n    \"id\": \"A.desktop\",\n    \"name\": \"Reader\",\n"
              "    \"icon\": \"Reader-icon\"\n  },\n  \"document_viewer\": null,\n  \"document_editor\": null,\n"
              "  \"image_viewer\": null,\n  \"image_editor\": null,\n  \"audio_player\": null,\n"
              "  \"video_player\": null,\n  \"web_browser\": null,\n  \"archive_manager\": null,\n"
              "  \"email_client\": null,\n  \"calendar\": {\n    \"id\": \"A.desktop\",\n    \"name\": \"Reader\",\n"
              "    \"icon\": \"Reader-icon\"\n  }\n}\n");
}

TEST_F(ManagerTest, SetCategoryDefaultWritesEveryTypeInOrder) {
    // Creates the skeleton first, so the file already holds its three sections and the expected
    // text below is exact.
    run({});
    CliResult r = run({"set-category-default", "web_browser", "firefox.desktop"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "{\"success\": true}\n");
    const std::vector<std::string> types = {"text/html",
                                            "text/xml",
                                            "application/xhtml+xml",
                                            "x-scheme-handler/http",
                                            "x-scheme-handler/https",
                                            "application/x-extension-htm",
                                            "application/x-extension-html"};
    auto calls = xdg_calls();
    ASSERT_EQ(calls.size(), types.size());
    std::string defaults, added;
    for (size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(calls[i], (std::vector<std::string>{"default", "firefox.desktop", types[i]}));
        // New entries go directly below the section header, so the file ends up in reverse order:
        // after text/html and text/xml, the text/xml line stands on top. Values under Added
        // Associations end in a semicolon, those under Default Applications do not.
        defaults = types[i] + "=firefox.desktop\n" + defaults;
        added = types[i] + "=firefox.desktop;\n" + added;
    }
    EXPECT_EQ(mimeapps(), "[Default Applications]\n" + defaults + "[Added Associations]\n" + added +
                              "[Removed Associations]\n");

    // Setting text_viewer after calendar leaves text_viewer's choice on text/calendar.
    run({"set-category-default", "calendar", "cal.desktop"});
    run({"set-category-default", "text_viewer", "ed.desktop"});
    // text/calendar is in both categories, so the later command decides. The old line has to be
    // replaced and not joined by a second one, since a duplicate key would make get-defaults fail.
    EXPECT_EQ(parse(run({"get-defaults"}))["text/calendar"], "ed.desktop");
    // ... and in the wizard's order, calendar's.
    run({"set-category-default", "calendar", "cal.desktop"});
    EXPECT_EQ(parse(run({"get-defaults"}))["text/calendar"], "cal.desktop");
}

TEST_F(ManagerTest, UnknownCategoryChangesNothing) {
    run({});
    // Category ids are matched exactly, including case. An unknown one is reported only through
    // "success": false, with status 0 and no error text, so callers have to read the result.
    for (const char* name : {"Web_Browser", "images"}) {
        CliResult r = run({"set-category-default", name, "x.desktop"});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, "{\"success\": false}\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(mimeapps(), created);
    EXPECT_TRUE(xdg_calls().empty());
}

TEST_F(ManagerTest, CategoryWriteFailingMidwayKeepsEarlierTypes) {
    run({});
    // After its third call the stand-in makes the file unreadable.
    stubs_->script("xdg-mime", "n=$(grep -c . \"$PELLUM_STUB_DIR/calls.log\"); [ \"$n\" -eq 3 ] && chmod 0 \"" +
                                   mimeapps_path() + "\"; exit 0\n");
    RunOptions opts;
    opts.without_dac = true;
    // The third type is in the expected file although the third xdg-mime run locks it, so the
    // manager's own write for a type comes before that run. The fourth type then meets the locked
    // file.
    CliResult r = run({"set-category-default", "email_client", "mail.desktop"}, opts);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "{\"success\": false}\n");
    EXPECT_NE(r.err.find("Error setting default application: [Errno 13] Permission denied"), std::string::npos);
    ::chmod(mimeapps_path().c_str(), 0644);
    // What was stored before the failure stays; there is no rollback, so "success": false can go
    // with a partly changed file. The mode is restored first so that the test can read it.
    EXPECT_EQ(mimeapps(),
              "[Default Applications]\napplication/mbox=mail.desktop\nx-scheme-handler/mailto=mail.desktop\n"
              "message/rfc822=mail.desktop\n[Added Associations]\napplication/mbox=mail.desktop;\n"
              "x-scheme-handler/mailto=mail.desktop;\nmessage/rfc822=mail.desktop;\n[Removed Associations]\n");
}

// xdg-mime is run as from the user's terminal: with the manager's own input,
// output and error, never a closed or substituted input.
TEST_F(ManagerTest, SetDefaultRunsXdgMimeWithOurOwnStreams) {
    // The links are read through $$, the shell's own process id. Through /proc/self, readlink
    // would see its own output, which is redirected to the streams file, and not the one passed on
    // by the manager.
    stubs_->script("xdg-mime",
                   "for fd in 0 1 2; do readlink \"/proc/$$/fd/$fd\" >>\"$PELLUM_STUB_DIR/streams\"; done\n"
                   "echo said-on-stdout; echo said-on-stderr >&2\n");
    RunOptions opts;
    opts.stdin_pipe = true;
    CliResult r = run({"set-default", "text/plain", "ed.desktop"}, opts);
    EXPECT_EQ(r.rc, 0);
    std::string streams = pellum::test::read_text(stubs_->path() + "/streams");
    EXPECT_EQ(streams.rfind("pipe:[", 0), 0u) << streams;  // our input: the pipe the test gave us
    EXPECT_EQ(streams.find("/dev/null"), std::string::npos) << streams;
    // The tool's output is mixed with the manager's result on the same streams, so the test
    // searches for the lines and does not compare the whole text.
    EXPECT_NE(r.out.find("said-on-stdout\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("said-on-stderr\n"), std::string::npos) << r.err;
}

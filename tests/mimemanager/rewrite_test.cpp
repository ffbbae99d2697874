// set-default and remove-default: the bytes they leave in the user's
// mimeapps.list, what they refuse, and that the file is never lost or half
// written.
#include <sys/stat.h>

#include <algorithm>

#include "manager_fixture.hpp"

using pellum::test::read_text;
using pellum::test::write_text;

namespace {
const std::string created = "[Default Applications]\n[Added Associations]\n[Removed Associations]\n";
// The output is compared byte for byte, so the blank after the colon and the closing newline are
// part of what callers of the program rely on.
const std::string success = "{\"success\": true}\n";
const std::string failure = "{\"success\": false}\n";
}  // namespace

// Each case gives the whole file before and after. The default section gets a single "type=name"
// line without a semicolon, and the added section a list with the new name in front. A name
// already in that list stays where it is: "gimp.desktop;ed.desktop;" is left unchanged when
// ed.desktop becomes the default.
TEST_F(ManagerTest, SetDefaultEditsLineByLine) {
    struct Case {
        const char* what;
        std::string before;
        std::string mime, desktop;
        // The complete text, so that a change to any line the edit has no business with fails the
        // case too.
        std::string after;
    };
    // Missing sections are appended after the last line, which first gets a newline if it had
    // none, as "k=v" does in the CR LF case. When nothing is appended, an unterminated last line
    // stays so. CR LF endings come out as plain newlines throughout the file, and an entry under
    // [Removed Associations] is left alone even if it lists the new default.
    const std::vector<Case> cases = {
        {"created file", created, "text/plain", "org.gnome.TextEditor.desktop",
         "[Default Applications]\ntext/plain=org.gnome.TextEditor.desktop\n[Added Associations]\n"
         "text/plain=org.gnome.TextEditor.desktop;\n[Removed Associations]\n"},
        {"new type goes directly under the headers",
         "[Default Applications]\ntext/plain=ed.desktop\n[Added Associations]\ntext/plain=ed.desktop;\n",
         "image/png", "org.gnome.eog.desktop",
         "[Default Applications]\nimage/png=org.gnome.eog.desktop\ntext/plain=ed.desktop\n[Added Associations]\n"
         "image/png=org.gnome.eog.desktop;\ntext/plain=ed.desktop;\n"},
        {"replacing puts the new name first",
         "[Default Applications]\ntext/plain=ed.desktop\n[Added Associations]\ntext/plain=ed.desktop;\n",
         "text/plain", "gimp.desktop",
         "[Default Applications]\ntext/plain=gimp.desktop\n[Added Associations]\ntext/plain=gimp.desktop;ed.desktop;\n"},
        {"a listed name keeps its place",
         "[Default Applications]\ntext/plain=gimp.desktop;firefox.desktop;\n[Added Associations]\n"
         "text/plain=gimp.desktop;ed.desktop;\n",
         "text/plain", "ed.desktop",
         "[Default Applications]\ntext/plain=ed.desktop\n[Added Associations]\ntext/plain=gimp.desktop;ed.desktop;\n"},
        {"no trailing ; stays without", "[Added Associations]\ntext/plain=gimp.desktop\n[Default Applications]\n",
         "text/plain", "ed.desktop",
         "[Added Associations]\ntext/plain=ed.desktop;gimp.desktop\n[Default Applications]\ntext/plain=ed.desktop\n"},
        {"own added line is the one updated",
         "[Default Applications]\n[Added Associations]\nimage/png=v.desktop;\ntext/plain=gimp.desktop;\n",
         "text/plain", "ed.desktop",
         "[Default Applications]\ntext/plain=ed.desktop\n[Added Associations]\nimage/png=v.desktop;\n"
         "text/plain=ed.desktop;gimp.desktop;\n"},
        {"empty file", "", "text/plain", "ed.desktop",
         "[Default Applications]\ntext/plain=ed.desktop\n[Added Associations]\ntext/plain=ed.desktop;\n"},
        {"no default section: appended at the very end",
         "[Added Associations]\n[Removed Associations]\nx/y=z.desktop;\n", "text/plain", "ed.desktop",
         "[Added Associations]\ntext/plain=ed.desktop;\n[Removed Associations]\nx/y=z.desktop;\n"
         "[Default Applications]\ntext/plain=ed.desktop\n"},
        {"longer type with the same start is another type",
         "[Default Applications]\ntext/x-cmake=cmake.desktop\n[Added Associations]\n", "text/x-c", "c.desktop",
         "[Default Applications]\ntext/x-c=c.desktop\ntext/x-cmake=cmake.desktop\n[Added Associations]\n"
         "text/x-c=c.desktop;\n"},
        {"comments, blanks, other sections and CR LF",
         "# mine\r\n[Default Applications]\r\n\r\n; note\r\ntext/plain=old.desktop\r\n[Removed Associations]\r\n"
         "text/plain=ed.desktop;\r\n[Other]\r\nk=v",
         "text/plain", "ed.desktop",
         "# mine\n[Default Applications]\n\n; note\ntext/plain=ed.desktop\n[Removed Associations]\n"
         "text/plain=ed.desktop;\n[Other]\nk=v\n[Added Associations]\ntext/plain=ed.desktop;\n"},
        {"header as the unterminated last line", "[Added Associations]\n[Default Applications]", "a/b", "x.desktop",
         "[Added Associations]\na/b=x.desktop;\n[Default Applications]\na/b=x.desktop\n"},
        {"unterminated last line untouched", "[Default Applications]\n[Added Associations]\nk=v", "a/b", "x.desktop",
         "[Default Applications]\na/b=x.desktop\n[Added Associations]\na/b=x.desktop;\nk=v"},
        // Lines in other forms are found the way the reader finds keys, so a
        // type never ends up with two entries.
        {"other letter case and blanks", "[Default Applications]\nText/Plain = old.desktop\n[Added Associations]\n"
                                         "TEXT/PLAIN: old.desktop;\n",
         "text/plain", "ed.desktop",
         "[Default Applications]\ntext/plain=ed.desktop\n[Added Associations]\ntext/plain=ed.desktop;old.desktop;\n"},
        {"written form of a removal",
         "[Default Applications]\n\n[Added Associations]\ntext/plain = ed.desktop;\n\n[Removed Associations]\n\n",
         "text/plain", "ed.desktop",
         "[Default Applications]\ntext/plain=ed.desktop\n\n[Added Associations]\ntext/plain=ed.desktop;\n\n"
         "[Removed Associations]\n\n"},
        {"an indented line continues the entry above and is no key",
         "[Default Applications]\na/b=x.desktop\n  text/plain=y\n", "text/plain", "ed.desktop",
         "[Default Applications]\ntext/plain=ed.desktop\na/b=x.desktop\n  text/plain=y\n[Added Associations]\n"
         "text/plain=ed.desktop;\n"},
        {"the last of two lines is replaced",
         "[Default Applications]\ntext/plain=one.desktop\ntext/plain=two.desktop\n", "text/plain", "ed.desktop",
         "[Default Applications]\ntext/plain=one.desktop\ntext/plain=ed.desktop\n[Added Associations]\n"
         "text/plain=ed.desktop;\n"},
    };
    for (const auto& c : cases) {
        // Each case starts from its own text, so no case depends on what the one before left in
        // the file.
        set_mimeapps(c.before);
        ::chmod(mimeapps_path().c_str(), 0640);
        // The arguments are the type and then the desktop file; the check of the xdg-mime call
        // below expects them the other way round, as that tool takes them.
        CliResult r = run({"set-default", c.mime, c.desktop});
        EXPECT_EQ(r.out, success) << c.what << "\n" << r.err;
        // A successful edit must also be silent, so a warning on standard error fails the case.
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(mimeapps(), c.after) << c.what;
        // The record grows over all cases of this test, so the last call is the one that belongs
        // to this case.
        EXPECT_EQ(xdg_calls().back(), (std::vector<std::string>{"default", c.desktop, c.mime})) << c.what;
        struct stat st{};
        ::stat(mimeapps_path().c_str(), &st);
        // The mask leaves out the file type and keeps the permission bits. Mode 0640 differs from
        // the usual 0644, so a rewrite that puts a new file in place without carrying over the old
        // mode shows here.
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
    }
}

// The rewrite finds headers and keys where the reader does, so what it
// writes is a file the reader still accepts, with every other entry intact.
TEST_F(ManagerTest, SetDefaultReadsLinesAsTheReaderDoes) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
        // The exact JSON that get-defaults prints, with the keys in file order; a value over two
        // lines holds an escaped newline.
        std::string defaults;  // get-defaults afterwards
    };
    // Indentation is what makes these cases delicate. Were "text/plain" written at column zero
    // above an indented "image/png" line, the reader would take that line as more of its value and
    // the image/png entry would be lost. So a replaced line keeps its indentation and a new line
    // copies that of the entry below it. An indented header is no header either, which is why a
    // real [Added Associations] is appended in the second case.
    const std::vector<Case> cases = {
        {"text after a header's bracket", "[Default Applications] # mine\n[Added Associations]\n",
         "[Default Applications] # mine\ntext/plain=ed.desktop\n[Added Associations]\ntext/plain=ed.desktop;\n",
         "{\n  \"text/plain\": \"ed.desktop\"\n}\n"},
        {"an indented header continues a value",
         "[Default Applications]\nimage/png=a.desktop\n  [Added Associations]\n",
         "[Default Applications]\ntext/plain=ed.desktop\nimage/png=a.desktop\n  [Added Associations]\n"
         "[Added Associations]\ntext/plain=ed.desktop;\n",
         "{\n  \"text/plain\": \"ed.desktop\",\n  \"image/png\": \"a.desktop\\n[Added Associations]\"\n}\n"},
        {"a replaced line keeps its indentation",
         "[Default Applications]\n  text/plain=old.desktop\n  image/png=b.desktop\n[Added Associations]\n",
         "[Default Applications]\n  text/plain=ed.desktop\n  image/png=b.desktop\n[Added Associations]\n"
         "text/plain=ed.desktop;\n",
         "{\n  \"text/plain\": \"ed.desktop\",\n  \"image/png\": \"b.desktop\"\n}\n"},
        {"the old value's further lines go with it",
         "[Default Applications]\ntext/plain=old.desktop\n  more.desktop\n# note\n\n  last.desktop\nimage/png=b.desktop\n",
         "[Default Applications]\ntext/plain=ed.desktop\n# note\n\nimage/png=b.desktop\n[Added Associations]\n"
         "text/plain=ed.desktop;\n",
         "{\n  \"text/plain\": \"ed.desktop\",\n  \"image/png\": \"b.desktop\"\n}\n"},
        {"a new line takes the indentation below it",
         "[Default Applications]\n\t image/png=b.desktop\n[Added Associations]\n",
         "[Default Applications]\n\t text/plain=ed.desktop\n\t image/png=b.desktop\n[Added Associations]\n"
         "text/plain=ed.desktop;\n",
         "{\n  \"text/plain\": \"ed.desktop\",\n  \"image/png\": \"b.desktop\"\n}\n"},
    };
    for (const auto& c : cases) {
        set_mimeapps(c.before);
        // The type and name are the same in all cases, so what differs between the results comes
        // from the file's form alone.
        EXPECT_EQ(run({"set-default", "text/plain", "ed.desktop"}).out, success) << c.what;
        EXPECT_EQ(mimeapps(), c.after) << c.what;
        // Reads the edited file back through the full reader, which rejects it whole on a repeated
        // key or section. The comparison of bytes alone would not show that.
        CliResult r = run({"get-defaults"});
        EXPECT_EQ(r.rc, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.defaults) << c.what;
    }
}

// Follows one type through both ways of writing. After the removal the file holds "text/plain =
// a.desktop", and the next two settings must find that line in spite of its blanks and the other
// capitals. A second line for the type would be a repeated key, and the reader would then refuse
// the whole file.
TEST_F(ManagerTest, SetAfterRemoveKeepsOneEntryPerType) {
    run({});
    EXPECT_EQ(run({"set-default", "text/plain", "a.desktop"}).out, success);
    // The type was not set before, yet the command succeeds and still rewrites the file, which is
    // what this test needs from it.
    EXPECT_EQ(run({"remove-default", "image/png"}).out, success);  // rewrites in the " = " form
    // Uses other capitals than the stored key, so a search for the exact text would add a second
    // entry here.
    EXPECT_EQ(run({"set-default", "Text/Plain", "b.desktop"}).out, success);
    EXPECT_EQ(run({"set-default", "text/plain", "c.desktop"}).out, success);
    CliResult r = run({"get-defaults"});
    EXPECT_EQ(r.rc, 0) << r.err;
    // One entry is left, under the lower-cased key and with the name from the last setting.
    EXPECT_EQ(r.out, "{\n  \"text/plain\": \"c.desktop\"\n}\n");
}

TEST_F(ManagerTest, ProtectedTypesAreRefused) {
    // The file's reader compares keys without regard to case, so other
    // capitals name the same protected entry.
    const std::string guarded = "[Default Applications]\ninode/directory=nautilus.desktop\n[Added Associations]\n";
    set_mimeapps(guarded);
    // The unit test has is_system_critical answer no to "Inode/Directory", as it compares exact
    // texts. The refusal of the capitals below therefore cannot come from passing that call the
    // type as typed; the edit commands have to take letter case into account themselves.
    for (const char* mime : {"inode/directory", "application/x-vorp", "application/x-vosc", "Inode/Directory",
                             "INODE/DIRECTORY", "Application/X-Vorp", "application/x-VOSC"}) {
        CliResult set = run({"set-default", mime, "x.desktop"});
        // A refusal is told through the JSON and the warning, not through the exit code, which
        // stays 0.
        EXPECT_EQ(set.rc, 0);
        EXPECT_EQ(set.out, failure);
        // The warning repeats the type as it was typed, not in its lower-cased form.
        EXPECT_EQ(set.err, std::string("Warning: ") + mime +
                               " is a system critical MIME type. Cannot change default application for this type.\n");
        CliResult rm = run({"remove-default", mime});
        EXPECT_EQ(rm.out, failure);
        EXPECT_EQ(rm.err, std::string("Warning: ") + mime +
                              " is a system critical MIME type. Cannot remove default application for this type.\n");
    }
    // Fourteen refused commands, a set and a remove for each of the seven spellings, must leave
    // every byte as it was.
    EXPECT_EQ(mimeapps(), guarded);
    EXPECT_TRUE(xdg_calls().empty());
    // The protection covers changes alone; the entry can still be read.
    EXPECT_EQ(run({"get-defaults"}).out, "{\n  \"inode/directory\": \"nautilus.desktop\"\n}\n");
}

TEST_F(ManagerTest, NamesThatWouldBreakTheFileAreRefused) {
    set_mimeapps(created);
    // Each pair would change what the file says if written as it is. A newline starts a line of
    // its own and could add a section or another entry; "=" or ":" in the type splits the line too
    // early; blanks around the type are trimmed by the reader, so the stored key would be another
    // one; and a lone percent sign makes the value an error when it is read.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"text/plain\n[Default Applications]", "x.desktop"},
        {"text/plain", "x.desktop\nimage/png=evil.desktop"},
        {"text/plain", "x\r.desktop"},
        {"text/plain", std::string("x\0y", 3)},
        {"text/[plain]", "x.desktop"},
        {"text/plain", "x=y.desktop"},
        {"a=b", "x.desktop"},
        {"text/plain", "50%.desktop"},
        {"", "x.desktop"},
        {" text/plain", "x.desktop"},
        {"text/plain ", "x.desktop"},
        {"text:plain", "x.desktop"},
        {"text/plain", "\xff.desktop"},
        {"text/\xff", "x.desktop"},
        {"text/plain\xc2\xa0", "x.desktop"},    // no-break space: white space to the reader
        {"inode/directory ", "x.desktop"},      // the reader's key would be the protected type
        {"text/plain", "a%%b.desktop"},          // read back as "a%b.desktop"
        {"text/plain", "x\xc2\x85.desktop"},
    };
    for (const auto& [mime, desktop] : cases) {
        if (desktop.find('\0') != std::string::npos) continue;  // an argument cannot hold NUL
        CliResult r = run({"set-default", mime, desktop});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, failure) << mime << " " << desktop;
        // Searching backwards from position 0 can match at the very start alone, so this checks
        // the prefix.
        EXPECT_EQ(r.err.rfind("Error setting default application: ", 0), 0u) << r.err;
        // Some of the names hold a line break themselves, so a message that quoted them raw would
        // take more than one line and fail here.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
    EXPECT_EQ(mimeapps(), created);
    // The names must be checked before anything is done, so xdg-mime is not called for any of them
    // either.
    EXPECT_TRUE(xdg_calls().empty());
}

TEST_F(ManagerTest, SetDefaultFailures) {
    // xdg-mime missing: the file is written, the result is false.
    set_mimeapps(created);
    RunOptions no_tool;
    // The folder does not exist, so the lookup of xdg-mime fails. The manager itself still starts,
    // because it is run by its full path.
    no_tool.env = {"PATH=" + stubs_->path() + "/nothing"};
    CliResult r = run({"set-default", "text/plain", "ed.desktop"}, no_tool);
    EXPECT_EQ(r.out, failure);
    EXPECT_EQ(r.err, "Error setting default application: [Errno 2] No such file or directory: 'xdg-mime'\n");
    // The file is written before xdg-mime is started and is not put back when that fails, so a
    // false result does not mean that nothing changed.
    EXPECT_NE(mimeapps().find("text/plain=ed.desktop\n"), std::string::npos);

    // Unreadable or not UTF-8: refused, the file as it was.
    const std::string latin1 = "[Default Applications]\na/b=caf\xe9.desktop\n";
    set_mimeapps(latin1);
    r = run({"set-default", "text/plain", "ed.desktop"});
    EXPECT_EQ(r.out, failure);
    EXPECT_NE(r.err.find("Error setting default application: "), std::string::npos);
    // The edit cannot keep text it cannot decode, so it must stop before it writes.
    EXPECT_EQ(mimeapps(), latin1);

    set_mimeapps(created);
    ::chmod(mimeapps_path().c_str(), 0);
    RunOptions no_dac;
    // Root could open the file in spite of its mode 0, and the case would then test nothing.
    no_dac.without_dac = true;
    r = run({"set-default", "text/plain", "ed.desktop"}, no_dac);
    EXPECT_EQ(r.out, failure);
    EXPECT_EQ(r.err, "Error setting default application: [Errno 13] Permission denied: '" + mimeapps_path() + "'\n");
    ::chmod(mimeapps_path().c_str(), 0644);
    EXPECT_EQ(mimeapps(), created);
    // Covers all three runs: the first could not find the tool, and the other two were refused
    // before they came to it.
    EXPECT_TRUE(xdg_calls().empty());
}

TEST_F(ManagerTest, DirectoryInPlaceOfTheFile) {
    ::mkdir((home_ / ".config").c_str(), 0755);
    ::mkdir(mimeapps_path().c_str(), 0755);
    CliResult set = run({"set-default", "text/plain", "ed.desktop"});
    EXPECT_EQ(set.out, failure);
    // The system's reason and the path are given in full, in the form Python uses for such errors.
    EXPECT_EQ(set.err, "Error setting default application: [Errno 21] Is a directory: '" + mimeapps_path() + "'\n");
    CliResult rm = run({"remove-default", "text/plain"});
    EXPECT_EQ(rm.out, failure);
    // For removing, only the start of the message is fixed; the reason after it is left open.
    EXPECT_EQ(rm.err.rfind("Error removing default application: ", 0), 0u);
    // Reading treats the directory as a file without entries, so listing the defaults still works
    // where changing them is refused.
    EXPECT_EQ(run({"get-defaults"}).out, "{}\n");
}

// Removing parses the file and writes it anew, unlike setting, which edits lines. What the parser
// does not keep is therefore gone afterwards.
TEST_F(ManagerTest, RemoveDefaultRewritesInTheWritersForm) {
    run({});
    run({"set-default", "text/plain", "org.gnome.TextEditor.desktop"});
    CliResult r = run({"remove-default", "text/plain"});
    EXPECT_EQ(r.out, success);
    EXPECT_EQ(r.err, "");
    // The entry goes from the default section alone; the added association stays. Each section,
    // even an empty one, is followed by a blank line, and entries take the " = " form.
    EXPECT_EQ(mimeapps(),
              "[Default Applications]\n\n[Added Associations]\ntext/plain = org.gnome.TextEditor.desktop;\n\n"
              "[Removed Associations]\n\n");

    // This text shows everything the rewrite changes: the comment is dropped, [DEFAULT] moves to
    // the front, keys become lower case and the two blanks before "more" become a tab. The lone
    // percent sign is an error only when expanded, so it must be carried over as raw text.
    set_mimeapps(
        "# comment\n[Default Applications]\nTEXT/Plain: a.desktop\nImage/PNG=b.desktop\n  more\n[DEFAULT]\nx=50%\n");
    ::chmod(mimeapps_path().c_str(), 0600);
    r = run({"remove-default", "text/plain"});
    EXPECT_EQ(r.out, success);
    EXPECT_EQ(mimeapps(), "[DEFAULT]\nx = 50%\n\n[Default Applications]\nimage/png = b.desktop\n\tmore\n\n");
    struct stat st{};
    ::stat(mimeapps_path().c_str(), &st);
    // The narrower mode has to survive the rewrite, or a file private to its owner would become
    // readable by others.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(xdg_calls().size(), 1u);  // the set's, none for removing
}

TEST_F(ManagerTest, RemoveDefaultLeavesARejectedOrUnreadableFileAlone) {
    // Setting a default works on a file with such a repeated key, as a case above shows, because
    // it edits single lines. Removing has to parse the file first, so here the same fault stops
    // it.
    const std::string duplicate = "[Default Applications]\ntext/plain=a\ntext/plain=b\n";
    set_mimeapps(duplicate);
    CliResult r = run({"remove-default", "text/plain"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, failure);
    EXPECT_EQ(r.err.rfind("Error removing default application: ", 0), 0u);
    // The message has to give the parser's reason, so that the user can find the repeated line.
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    EXPECT_EQ(mimeapps(), duplicate);

    set_mimeapps("[Default Applications]\ntext/plain=a\n");
    ::chmod(mimeapps_path().c_str(), 0);
    RunOptions no_dac;
    // As root the file would be read in spite of its mode, and the removal would succeed.
    no_dac.without_dac = true;
    r = run({"remove-default", "text/plain"}, no_dac);
    EXPECT_EQ(r.out, failure);
    EXPECT_EQ(r.err, "Error removing default application: [Errno 13] Permission denied: '" + mimeapps_path() + "'\n");
    ::chmod(mimeapps_path().c_str(), 0644);
    // The failed attempt must leave the text as it was, not emptied by an open for writing.
    EXPECT_EQ(mimeapps(), "[Default Applications]\ntext/plain=a\n");
}

// A full disk: the write fails, the old file stays whole and nothing is left
// beside it.
TEST_F(ManagerTest, FullDiskNeverLeavesAHalfWrittenFile) {
    const std::string config = home_ / ".config";
    ::mkdir(config.c_str(), 0755);
    // This text goes through the shell's printf as its format inside single quotes, so it must not
    // hold a percent sign, a backslash or a single quote.
    const std::string before = "[Default Applications]\ntext/plain=old.desktop\n[Added Associations]\n";
    // The name is written twice, once in each section, so the new text passes 6000 bytes and
    // cannot fit beside the old file on a disk of 8 KiB.
    const std::string long_name(3000, 'x');
    // The small tmpfs is mounted over the config folder, the old file written and the rest filled
    // up; dd is meant to run out of room, hence the "|| true". With "set -e" the script goes on
    // after the manager's two failures because it still exits with 0. The filler is deleted before
    // the listing, so any name besides mimeapps.list would be a leftover of the manager's.
    const std::string script =
        "set -e\n"
        "mount -t tmpfs -o size=8k tmpfs '" + config + "'\n"
        "printf '" + before.substr(0, before.size()) + "' > '" + config + "/mimeapps.list'\n"
        "dd if=/dev/zero of='" + config + "/filler' bs=1024 count=8 2>/dev/null || true\n"
        "'" + pellum::test::bin_dir() + "/pellum-mimemanager' set-default text/plain " + long_name + ".desktop\n"
        "echo rc=$?\n"
        "'" + pellum::test::bin_dir() + "/pellum-mimemanager' remove-default text/plain\n"
        "rm '" + config + "/filler'\n"
        "cat '" + config + "/mimeapps.list'\n"
        "ls -A '" + config + "'\n";
    // The mount is made in a namespace of its own with private propagation, so the rest of the
    // system does not see it and it goes away with the shell.
    pellum::RunResult r = pellum::run({"unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script});
    ASSERT_TRUE(r.ok()) << r.err;
    // In order: the failed set, its exit code, the failed removal, the old file unchanged, and the
    // folder's only name.
    EXPECT_EQ(r.out, "{\"success\": false}\nrc=0\n{\"success\": false}\n" + before + "mimeapps.list\n");
    EXPECT_NE(r.err.find("Error setting default application: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error removing default application: "), std::string::npos) << r.err;
    // Each error names the system's reason.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    size_t reasons = 0;
    // Moves one character past each match before searching again, so both messages are counted.
    for (size_t at = 0; (at = r.err.find(": No space left on device\n", at)) != std::string::npos; ++at) ++reasons;
    EXPECT_EQ(reasons, 2u) << r.err;
    // The tool must not be told of a default that could not be stored in the file.
    EXPECT_TRUE(xdg_calls().empty());
}

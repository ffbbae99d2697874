// With the desktop's real tools: Debian's xdg-mime and GLib's gio read what
// pellum-mimemanager writes, and it reads what they write.
#include "manager_fixture.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace {

class InteropTest : public ManagerFixture {
protected:
    // The base class has already made home_, so its paths can be put into env_ here. The emptied
    // desktop variables keep a developer's own session from steering the tools, and the two GLib
    // settings keep gio to local files and to settings held in memory.
    InteropTest() : ManagerFixture(/*stub_xdg_mime=*/false) {
        // Both peers look where the manager looks, and nowhere of the real user's.
        env_ = {"XDG_CONFIG_HOME=" + (home_ / ".config"), "XDG_DATA_HOME=" + (home_ / ".local/share"),
                "XDG_DATA_DIRS=/usr/share", "XDG_CONFIG_DIRS=" + (home_ / "etc-xdg"), "XDG_CURRENT_DESKTOP=",
                "DESKTOP_SESSION=", "KDE_FULL_SESSION=", "GNOME_DESKTOP_SESSION_ID=", "GIO_USE_VFS=local",
                "GSETTINGS_BACKEND=memory"};
        // gio lists an application only when its program exists.
        user_file("pellum-editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\nExec=true %F\n"
                                           "MimeType=text/plain;text/html;\n");
        // Both user applications claim the same two types, so either can be the default for each
        // and a switch between them shows up in the peers' answers.
        user_file("pellum-viewer.desktop", "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %F\n"
                                           "MimeType=text/plain;text/html;\n");
        sys_file("other.desktop", "[Desktop Entry]\nType=Application\nName=Other\nExec=true\nMimeType=text/plain;\n");
    }

    // A peer's command line, inside the same mounts as the manager's runs.
    pellum::RunResult peer(const std::vector<std::string>& argv) const {
        // The wrapper gets the folder to lay over the system's one, then "--", then the command to
        // run in those mounts.
        std::vector<std::string> full = {pellum::test::source_dir() + "/tests/harness/with-mounts",
                                         system_dir_.path() + ":/usr/share/applications", "--", "/usr/bin/env"};
        // env takes its NAME=value arguments before the command, so the variables have to go in
        // ahead of argv.
        full.insert(full.end(), env_.begin(), env_.end());
        full.insert(full.end(), argv.begin(), argv.end());
        pellum::RunOptions o;
        // A tool that hangs, for instance waiting for a desktop service, fails the test after a
        // minute and does not block the whole run.
        o.timeout = std::chrono::seconds(60);
        return pellum::run(full, o);
    }
    CliResult manager(const std::vector<std::string>& args) const {
        // This is the fixture's own RunOptions, not the pellum::RunOptions used for the peers. It
        // carries the same env_, so that manager and peers look at the same files.
        RunOptions o;
        o.env = env_;
        return run(args, o);
    }
    std::string xdg_default(const std::string& mime) const {
        return std::string(pellum::trim(peer({"xdg-mime", "query", "default", mime}).out));
    }
    std::string gio_default(const std::string& mime) const {
        // Only the first line names the default; gio lists the other applications for the type
        // below it.
        std::string out = peer({"gio", "mime", mime}).out;
        return out.substr(0, out.find('\n'));
    }
    // The byte sequences are the curly quotes gio puts around the type. Comparing the whole line
    // also catches an answer that names the right application for another type.
    static std::string gio_line(const std::string& mime, const std::string& app) {
        return "Default application for \xe2\x80\x9c" + mime + "\xe2\x80\x9d: " + app;
    }

    // Holds NAME=value strings, shared by the manager's runs and the peers' and set once in the
    // constructor.
    std::vector<std::string> env_;
};

}  // namespace

TEST_F(InteropTest, PeersNameTheDefaultThatWasSet) {
    // The second round replaces a default that is already set, so the peers must see the change
    // and not just a first entry.
    for (const char* app : {"pellum-editor.desktop", "pellum-viewer.desktop"}) {
        CliResult r = manager({"set-default", "text/plain", app});
        // Stops here when the setting fails, as the peers' answers would then say nothing about
        // the file's form.
        ASSERT_EQ(r.out, "{\"success\": true}\n") << r.err;
        EXPECT_EQ(xdg_default("text/plain"), app);
        EXPECT_EQ(gio_default("text/plain"), gio_line("text/plain", app));
    }
    CliResult r = manager({"set-category-default", "web_browser", "pellum-editor.desktop"});
    ASSERT_EQ(r.out, "{\"success\": true}\n") << r.err;
    // The category has to include text/html, a type the first part of the test did not set.
    EXPECT_EQ(xdg_default("text/html"), "pellum-editor.desktop");
    EXPECT_EQ(gio_default("text/html"), gio_line("text/html", "pellum-editor.desktop"));
    CliResult defaults = manager({"get-defaults"});
    EXPECT_EQ(defaults.rc, 0) << defaults.err;
}

// The three programs take turns on one mimeapps.list: the manager sets a type, xdg-mime adds
// another, gio changes the first, and the manager edits the result. After each peer's write the
// manager must still read both types.
TEST_F(InteropTest, ReadsFilesThePeersRewrote) {
    manager({"set-default", "text/plain", "pellum-editor.desktop"});
    ASSERT_TRUE(peer({"xdg-mime", "default", "pellum-viewer.desktop", "text/html"}).ok());
    CliResult r = manager({"get-defaults"});
    // The file's text goes into the message, since a refusal here means the peer wrote a form the
    // reader does not accept.
    ASSERT_EQ(r.rc, 0) << r.err << mimeapps();
    auto defaults = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(defaults["text/plain"], "pellum-editor.desktop");
    EXPECT_EQ(defaults["text/html"], "pellum-viewer.desktop");

    // GLib writes its own form (blank lines between groups).
    ASSERT_TRUE(peer({"gio", "mime", "text/plain", "pellum-viewer.desktop"}).ok());
    r = manager({"get-defaults"});
    ASSERT_EQ(r.rc, 0) << r.err << mimeapps();
    defaults = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(defaults["text/plain"], "pellum-viewer.desktop");
    EXPECT_EQ(defaults["text/html"], "pellum-viewer.desktop");

    // Removing rewrites the whole file and setting edits single lines, so both ways of writing are
    // tried on a file that GLib has written.
    EXPECT_EQ(manager({"remove-default", "text/html"}).out, "{\"success\": true}\n");
    EXPECT_EQ(manager({"set-default", "text/plain", "pellum-editor.desktop"}).out, "{\"success\": true}\n");
    EXPECT_EQ(xdg_default("text/plain"), "pellum-editor.desktop");
    EXPECT_EQ(gio_default("text/plain"), gio_line("text/plain", "pellum-editor.desktop"));
    r = manager({"get-defaults-by-category"});
    ASSERT_EQ(r.rc, 0) << r.err << mimeapps();
    // The category view must follow the entry just set, not the one gio had written before.
    EXPECT_EQ(nlohmann::ordered_json::parse(r.out)["text_viewer"]["id"], "pellum-editor.desktop");
}

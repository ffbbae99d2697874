// What must hold when runs overlap, are killed, or meet odd things where
// files should be: runs that change mimeapps.list take turns, a link there
// stays a link, a killed run's temporary file is removed by the next one,
// and an applications folder holding a FIFO or a device never stalls a
// listing.
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/atomic_leftovers.hpp"
#include "manager_fixture.hpp"

using nlohmann::ordered_json;
using pellum::test::exists;
using pellum::test::read_text;
using pellum::test::write_text;

namespace {
const std::string created = "[Default Applications]\n[Added Associations]\n[Removed Associations]\n";
const std::string success = "{\"success\": true}\n";

bool is_link(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
}  // namespace

// ---- runs at once --------------------------------------------------------------

TEST_F(ManagerTest, RunsAtOnceLoseNoChange) {
    set_mimeapps(created);
    // xdg-mime runs under the lock too: from inside it, trying the lock
    // finds it held (status 75).
    stubs_->script("xdg-mime", "flock -n -E 75 \"$HOME/.config\" true; echo $? >>\"$PELLUM_STUB_DIR/tries\"\n");
    constexpr int runs = 20;
    std::vector<CliResult> results(runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
        threads.emplace_back([&, i] {
            const std::string n = std::to_string(i);
            results[static_cast<size_t>(i)] = run({"set-default", "x/t" + n, "a" + n + ".desktop"});
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r.out, success) << r.err;

    ordered_json defaults = ordered_json::parse(run({"get-defaults"}).out);
    EXPECT_EQ(defaults.size(), static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(defaults["x/t" + n], "a" + n + ".desktop");
    }
    EXPECT_EQ(xdg_calls().size(), static_cast<size_t>(runs));
    std::string held;
    for (int i = 0; i < runs; ++i) held += "75\n";
    EXPECT_EQ(read_text(stubs_->path() + "/tries"), held);
    // The lock leaves nothing behind.
    EXPECT_EQ(listing(home_ / ".config"), std::vector<std::string>{"mimeapps.list"});
}

TEST_F(ManagerTest, CategoriesSetAtOnceKeepEveryType) {
    set_mimeapps(created);
    CliResult text, web;
    std::thread a([&] { text = run({"set-category-default", "text_viewer", "ed.desktop"}); });
    std::thread b([&] { web = run({"set-category-default", "web_browser", "firefox.desktop"}); });
    a.join();
    b.join();
    EXPECT_EQ(text.out, success);
    EXPECT_EQ(web.out, success);
    ordered_json defaults = ordered_json::parse(run({"get-defaults"}).out);
    EXPECT_EQ(defaults.size(), 22u);
    EXPECT_EQ(defaults["text/markdown"], "ed.desktop");
    EXPECT_EQ(defaults["x-scheme-handler/https"], "firefox.desktop");
}

// ---- what killed runs leave ------------------------------------------------------

TEST_F(ManagerTest, NextRewriteRemovesWhatKilledRunsLeft) {
    set_mimeapps(created);
    const std::string config = home_ / ".config";
    const std::string ours = pellum::atomic_temporary_prefix("mimeapps.list");
    // The temporary files of writes killed before their rename, and names
    // that only look alike: a user's own backups, our marker with a wrong
    // tail, a folder, another user's file.
    for (const std::string n : {"Ab3xYz", "000000", "q1W2e3"}) write_text(config + "/" + ours + n, "[Default Applications]\nhalf");
    const std::vector<std::string> kept = {".mimeapps.list.Ab3xYz", ".mimeapps.list.backup", ".mimeapps.list.2024v1",
                                           ours + "Ab3xYz7", ours + "Ab-xYz", "mimeapps.list.Ab3xYz",
                                           pellum::atomic_temporary_prefix("other") + "Ab3xYz"};
    for (const auto& n : kept) write_text(config + "/" + n, "mine");
    ::mkdir((config + "/" + ours + "dir123").c_str(), 0755);
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        write_text(config + "/" + ours + "Others", "theirs");
        ASSERT_EQ(::chown((config + "/" + ours + "Others").c_str(), 65534, 65534), 0);
    }

    EXPECT_EQ(run({"set-default", "text/plain", "ed.desktop"}).out, success);
    std::vector<std::string> left = listing(config);
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = kept;
    want.insert(want.end(), {"mimeapps.list", ours + "dir123"});
    if (as_root) want.push_back(ours + "Others");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);

    write_text(config + "/" + ours + "Zz9Zz9", "half");
    EXPECT_EQ(run({"remove-default", "text/plain"}).out, success);
    EXPECT_FALSE(exists(config + "/" + ours + "Zz9Zz9"));

    // A run really killed in its write (past the file-size limit, SIGXFSZ)
    // leaves its temporary file; the next one removes it.
    const std::string before = mimeapps();
    pellum::RunResult killed = pellum::run({"prlimit", "--fsize=40", pellum::test::bin_dir() + "/pellum-mimemanager",
                                            "set-default", "image/png", "eog.desktop"});
    ASSERT_EQ(killed.term_signal, SIGXFSZ) << killed.err;
    EXPECT_EQ(mimeapps(), before);
    EXPECT_EQ(listing(config).size(), left.size() + 1);
    EXPECT_EQ(run({"set-default", "image/png", "eog.desktop"}).out, success);
    std::vector<std::string> after = listing(config);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, left);
}

// Two HOMEs whose mimeapps.list link to one file take one lock, beside
// that file: neither sweeps away the other's temporary while it writes.
TEST_F(ManagerTest, HomesLinkedToOneFileTakeTurns) {
    pellum::test::TempDir shared, other_home;
    write_text(shared / "mimeapps.list", created);
    for (const std::string& home : {home_.path(), other_home.path()}) {
        ::mkdir((home + "/.config").c_str(), 0755);
        ASSERT_EQ(::symlink((shared / "mimeapps.list").c_str(), (home + "/.config/mimeapps.list").c_str()), 0);
    }
    constexpr int runs = 40;
    std::vector<CliResult> results(runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
        threads.emplace_back([&, i] {
            ManagerFixture::RunOptions o;
            o.env = {"HOME=" + (i % 2 ? other_home.path() : home_.path())};
            const std::string n = std::to_string(i);
            results[static_cast<size_t>(i)] = run({"set-default", "x/t" + n, "a" + n + ".desktop"}, o);
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r.out, success) << r.err;
    ordered_json defaults = ordered_json::parse(run({"get-defaults"}).out);
    EXPECT_EQ(defaults.size(), static_cast<size_t>(runs));
    EXPECT_EQ(listing(shared.path()), std::vector<std::string>{"mimeapps.list"});
}

// ---- a link at the file's place -----------------------------------------------------

TEST_F(ManagerTest, LinkAtTheFilesPlaceStaysALink) {
    const std::string config = home_ / ".config";
    const std::string elsewhere = home_ / "dotfiles";
    ::mkdir(config.c_str(), 0755);
    ::mkdir(elsewhere.c_str(), 0755);

    // Dangling, relative: the target is created where the link points.
    ASSERT_EQ(::symlink("../dotfiles/mimeapps.list", mimeapps_path().c_str()), 0);
    CliResult r = run({"get-defaults"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "{}\n");
    EXPECT_TRUE(is_link(mimeapps_path()));
    EXPECT_EQ(read_text(elsewhere + "/mimeapps.list"), created);

    // Rewrites go through it.
    EXPECT_EQ(run({"set-default", "text/plain", "ed.desktop"}).out, success);
    EXPECT_EQ(run({"remove-default", "image/png"}).out, success);
    EXPECT_TRUE(is_link(mimeapps_path()));
    EXPECT_NE(read_text(elsewhere + "/mimeapps.list").find("text/plain = ed.desktop"), std::string::npos);
    EXPECT_EQ(listing(config), std::vector<std::string>{"mimeapps.list"});

    // A target whose folder is missing, and a loop: the link stays and the
    // run reports the failure.
    for (const std::string& to : {elsewhere + "/missing/mimeapps.list", std::string("mimeapps.list")}) {
        ::unlink(mimeapps_path().c_str());
        ASSERT_EQ(::symlink(to.c_str(), mimeapps_path().c_str()), 0);
        r = run({"get-defaults"});
        EXPECT_EQ(r.rc, 1) << to;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("pellum-mimemanager: error: "), std::string::npos) << r.err;
        EXPECT_TRUE(is_link(mimeapps_path())) << to;
    }
    EXPECT_FALSE(exists(elsewhere + "/missing"));
}

// ---- entries that are no regular files ----------------------------------------------

TEST_F(ManagerTest, OnlyRegularFilesAreReadAsEntries) {
    sys_file("good.desktop", app("G", "a/b"));
    ASSERT_EQ(::mkfifo(sys_path("pipe.desktop").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", sys_path("zero.desktop").c_str()), 0);
    ASSERT_EQ(::symlink(sys_path("good.desktop").c_str(), sys_path("link.desktop").c_str()), 0);
    for (const char* command : {"list-apps", "get-apps-by-category"}) {
        CliResult r = run({command});
        ASSERT_EQ(r.rc, 0) << command << r.err;
        for (const char* n : {"pipe.desktop", "zero.desktop"}) {
            const std::string path = std::string("/usr/share/applications/") + n;
            EXPECT_NE(r.err.find("Error parsing " + path + ": Not a regular file: '" + path + "'\n"),
                      std::string::npos)
                << r.err;
        }
    }
    ordered_json apps = ordered_json::parse(run({"list-apps"}).out);
    std::vector<std::string> names;
    for (auto& [k, v] : apps.items()) names.push_back(k);
    std::sort(names.begin(), names.end());
    // A link to a regular file is read as that file.
    EXPECT_EQ(names, (std::vector<std::string>{"good.desktop", "link.desktop"}));
}

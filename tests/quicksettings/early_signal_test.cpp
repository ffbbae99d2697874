// The program from outside: a SIGUSR1 sent while the panel still starts
// (its shortcut pressed as the session starts) opens it once, as soon as it
// can, and never ends the process.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <cstring>
#include <sys/stat.h>

#include "core/process.hpp"
#include "harness/harness.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string proc(pid_t pid, const char* what) { return "/proc/" + std::to_string(pid) + "/" + what; }

// SIGUSR1 is in the process's blocked set.
bool blocks_usr1(pid_t pid) {
    std::string status = pellum::test::read_text(proc(pid, "status"));
    auto at = status.find("\nSigBlk:\t");
    if (at == std::string::npos) return false;
    unsigned long long mask = std::stoull(status.substr(at + 9, 16), nullptr, 16);
    return mask & (1ull << (SIGUSR1 - 1));
}

// The process has a socket open: its display connection, early in GTK's start.
bool has_socket(pid_t pid) {
    DIR* d = ::opendir(proc(pid, "fd").c_str());
    if (!d) return false;
    bool found = false;
    while (auto* e = ::readdir(d)) {
        char target[64];
        ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind("socket:", 0) == 0) found = true;
    }
    ::closedir(d);
    return found;
}

}  // namespace

class EarlySignal : public ::testing::Test {
protected:
    pellum::test::TempHome home;
    pellum::test::StubDir stubs{{"nmcli", "rfkill", "light", "wpctl", "pactl", "playerctl", "systemctl", "killall",
                                 "kdeconnect-settings", "easyeffects"}};
    pid_t pid = -1;
    int status = 0;

    ~EarlySignal() override { end(); }

    void launch(const std::vector<std::string>& env = {}) {
        std::string data = pellum::test::build_dir() + "/share/pellum/QuickSettings";
        char old[4096];
        ASSERT_TRUE(::getcwd(old, sizeof old));
        ASSERT_EQ(::chdir(data.c_str()), 0);
        pid = pellum::spawn_unwatched({pellum::test::bin_dir() + "/pellum-qs"}, env);
        ASSERT_EQ(::chdir(old), 0);
        ASSERT_GT(pid, 0);
    }
    // False once the process has ended; its status is then in `status`.
    bool alive() {
        if (pid <= 0) return false;
        if (::waitpid(pid, &status, WNOHANG) != pid) return true;
        pid = -1;
        return false;
    }
    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    size_t count(const std::vector<std::string>& argv) const {
        size_t n = 0;
        for (auto& c : stubs.calls())
            if (c == argv) ++n;
        return n;
    }
    // Waits for `done` while the process lives.
    bool until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        auto end_at = Clock::now() + limit;
        while (Clock::now() < end_at) {
            if (done()) return true;
            if (!alive()) return false;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }
};

TEST_F(EarlySignal, ASignalDuringTheStartOpensThePanelOnceAndItLivesOn) {
    // Measured from the first moment the program runs its own code (its
    // SIGUSR1 blocked), or failing that, from its display connection:
    // well before a handler of GTK's main loop can exist.
    const int offsets_ms[] = {0, 20, 50, 90};
    const std::vector<std::string> radio_read = {"nmcli", "radio", "wifi"};
    const std::vector<std::string> media_poll = {"playerctl", "status"};
    for (int offset : offsets_ms) {
        SCOPED_TRACE("SIGUSR1 " + std::to_string(offset) + " ms into the start");
        size_t reads = count(radio_read), polls = count(media_poll);
        launch();
        auto given_up = Clock::now() + 10s;
        while (!blocks_usr1(pid) && !has_socket(pid) && alive() && Clock::now() < given_up) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(offset));
        // The key pressed twice at once: one open, as for a running panel.
        ASSERT_EQ(::kill(pid, SIGUSR1), 0);
        ASSERT_EQ(::kill(pid, SIGUSR1), 0);

        // Open: the media poll runs only while the panel is shown.
        bool opened = until([&] { return count(media_poll) > polls; });
        if (!opened && pid < 0) {
            ADD_FAILURE() << "the panel ended: "
                          << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                  : "status " + std::to_string(WEXITSTATUS(status)));
            continue;
        }
        ASSERT_TRUE(opened);
        // The start's radio read and the one at the end of the opening; a
        // second action of the signal would have closed it and read again.
        ASSERT_TRUE(until([&] { return count(radio_read) == reads + 2; }));
        ASSERT_TRUE(until([&] { return count(media_poll) >= polls + 2; }));  // still shown a second later
        EXPECT_EQ(count(radio_read), reads + 2);
        // The cycle goes on: the next signal closes it.
        ASSERT_EQ(::kill(pid, SIGUSR1), 0);
        EXPECT_TRUE(until([&] { return count(radio_read) == reads + 3; }));
        EXPECT_TRUE(alive());
        end();
    }
}

// Ended by SIGTERM, SIGINT or SIGHUP, the panel takes its private art folder
// with it, and ends as by that signal.
class EndSignal : public EarlySignal {
protected:
    pellum::test::TempDir runtime;
    std::vector<std::string> art_folders() const {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(runtime.path().c_str())) {
            while (auto* e = ::readdir(d))
                if (std::string(e->d_name).rfind("pellum-qs-art.", 0) == 0) out.push_back(runtime / e->d_name);
            ::closedir(d);
        }
        return out;
    }
};

TEST_F(EndSignal, TheArtFolderGoesWithThePanel) {
    ::chmod(runtime.path().c_str(), 0700);
    std::string art = runtime / "cover.png";
    // A 1 x 1 PNG: the smallest the card shows.
    const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                                 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    pellum::test::write_text(art, std::string(reinterpret_cast<const char*>(png), sizeof png));
    stubs.script("playerctl", "case \"$*\" in\n  status) echo Playing ;;\n  \"metadata artist\") echo Nina ;;\n"
                              "  \"metadata title\") echo Ode ;;\n  \"metadata mpris:artUrl\") echo file://" + art +
                              " ;;\nesac\n");
    const std::vector<std::string> radio_read = {"nmcli", "radio", "wifi"};
    for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(std::string("signal ") + ::strsignal(signum));
        size_t reads = count(radio_read);
        launch({"XDG_RUNTIME_DIR=" + runtime.path()});
        // Built: its first read has run, so its handlers are in place.
        ASSERT_TRUE(until([&] { return count(radio_read) > reads; }));
        ASSERT_EQ(::kill(pid, SIGUSR1), 0);
        ASSERT_TRUE(until([&] { return art_folders().size() == 1; })) << "no art folder";
        std::string folder = art_folders()[0];
        ASSERT_TRUE(until([&] {
            DIR* d = ::opendir(folder.c_str());
            bool png_in = false;
            while (d && !png_in)
                if (auto* e = ::readdir(d); !e) break;
                else png_in = std::string(e->d_name).find(".png") != std::string::npos;
            if (d) ::closedir(d);
            return png_in;
        }));
        ASSERT_EQ(::kill(pid, signum), 0);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        pid = -1;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signum) << "status " << status;
        EXPECT_TRUE(art_folders().empty());
        EXPECT_FALSE(pellum::test::exists(folder));
    }
}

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

    void launch() {
        std::string data = pellum::test::build_dir() + "/share/pellum/QuickSettings";
        char old[4096];
        ASSERT_TRUE(::getcwd(old, sizeof old));
        ASSERT_EQ(::chdir(data.c_str()), 0);
        pid = pellum::spawn_unwatched({pellum::test::bin_dir() + "/pellum-qs"});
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

/*
 * Starts a program as a child process with its output sent to files in a fresh temporary folder,
 * then lets a test poll its exit status and text and drive its window through xdotool. The
 * constructor spawns the child, and the other methods share its pid and the two file paths. The
 * exit is noticed only in running(), which wait() and the destructor go through. Key presses need
 * wait_for_window() first, since it sets the focus.
 */
#include "wizard_process.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/process.hpp"
#include "harness/harness.hpp"

extern char** environ;

namespace {
constexpr const char* kTitle = "com.talvex.corvane.pellum.embarkoutil";
}

WizardProcess::WizardProcess(const std::string& program, const std::string& cwd, const std::vector<std::string>& env,
                             const std::vector<std::string>& prefix) {
    char tmpl[] = "/tmp/pellum-wizard.XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    out_path_ = dir_ + "/out";
    err_path_ = dir_ + "/err";

    std::vector<std::string> args = prefix;
    args.push_back(program);
    std::vector<std::string> envs;
    // An inherited entry is dropped when `env` sets the same name, so the child never sees both.
    // The '=' is part of the match: HOME=/tmp/h replaces HOME=/root but leaves HOMEPAGE=x alone.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : env)
            if (x.rfind(name + "=", 0) == 0) replaced = true;
        if (!replaced) envs.push_back(entry);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    // These pointers lead into the strings of `args` and `envs`, so neither vector may change
    // before the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // No PATH search happens here: argv[0], the first entry of `prefix` if there is one, must be a
    // path.
    int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
}

WizardProcess::~WizardProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        // Reaps the killed child before its files are removed.
        wait(std::chrono::seconds(5));
    }
    std::string cmd_dir = dir_;
    ::unlink(out_path_.c_str());
    ::unlink(err_path_.c_str());
    ::rmdir(cmd_dir.c_str());
}

bool WizardProcess::running() {
    if (pid_ < 0) return false;
    int st;
    pid_t w = ::waitpid(pid_, &st, WNOHANG);
    if (w == pid_) {
        // A death by signal gives 128 plus its number, so SIGKILL (9) gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        // The child is reaped and its pid may be reused, so later calls must not wait on it or
        // signal it.
        pid_ = -1;
        return false;
    }
    return true;
}

int WizardProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

std::string WizardProcess::out() const { return pellum::test::read_text(out_path_); }
std::string WizardProcess::err() const { return pellum::test::read_text(err_path_); }

bool WizardProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Rereads the whole file each time, so text written before the call counts too.
    while (out().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool wait_for_window(std::chrono::seconds timeout) {
    pellum::RunOptions opts;
    opts.timeout = timeout;
    auto res = pellum::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", kTitle}, opts);
    if (!res.ok()) return false;
    // The search prints one id per line; the first match is taken.
    std::string wid = res.out.substr(0, res.out.find('\n'));
    // No window manager runs on the test display: give the window the focus.
    return pellum::run({"xdotool", "windowfocus", "--sync", wid}, opts).ok();
}

void press_keys(const std::vector<std::string>& keys) {
    for (const auto& k : keys) {
        // No window is named, so the key goes to whichever has the focus.
        pellum::run({"xdotool", "key", k});
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

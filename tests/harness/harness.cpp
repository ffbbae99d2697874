#include "harness.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include <gtk/gtk.h>

namespace fs = std::filesystem;

namespace pellum::test {
namespace {
std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset, so it yields the fallback too.
    return v && *v ? v : fallback;
}
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t t = line.find('\t', start);
        // On the last field t is npos, and npos - start is still longer than the rest, so substr
        // runs to the end. Empty fields are kept: "a\t\tb" gives a, an empty text and b, and an
        // empty line gives one empty field.
        out.push_back(line.substr(start, t - start));
        if (t == std::string::npos) break;
        start = t + 1;
    }
    return out;
}
}  // namespace

std::string source_dir() { return env_or("PELLUM_SOURCE_DIR", PELLUM_SOURCE_DIR_DEFAULT); }
std::string build_dir() { return env_or("PELLUM_BUILD_DIR", PELLUM_BUILD_DIR_DEFAULT); }
std::string bin_dir() { return build_dir() + "/bin"; }

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pellum-test.XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so path_ can be taken from
    // tmpl only afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Undo read-only bits that a test may have set, so removal succeeds.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The walk above does not visit the top directory itself, yet removing its entries needs write
    // permission there.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

TempHome::TempHome() {
    if (const char* h = std::getenv("HOME")) {
        // Kept apart from the value so that the destructor can tell an unset HOME from an empty
        // one.
        had_home_ = true;
        old_home_ = h;
    }
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
}

TempHome::~TempHome() {
    if (had_home_) ::setenv("HOME", old_home_.c_str(), 1);
    else ::unsetenv("HOME");
}

StubDir::StubDir(const std::vector<std::string>& commands, bool keep_path) {
    old_path_ = env_or("PATH", "/usr/bin:/bin");
    new_path_ = dir_.path() + ":" + (keep_path ? old_path_ : std::string("/usr/bin:/bin"));
    ::setenv("PATH", new_path_.c_str(), 1);
    ::setenv("PELLUM_STUB_DIR", dir_.path().c_str(), 1);
    // calls() reads a missing log as no calls, so a test may delete this file to start counting
    // anew.
    write_text(dir_ / "calls.log", "");
    for (const auto& c : commands) add(c);
}

StubDir::~StubDir() {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("PELLUM_STUB_DIR");
}

void StubDir::add(const std::string& command) {
    std::error_code ec;
    // create_symlink fails on an existing name, so the old link goes first. This lets answer,
    // script, sleep and kill_with call add each time.
    fs::remove(dir_ / command, ec);
    fs::create_symlink(source_dir() + "/tests/stubs/stub", dir_ / command);
}

// Rewrites all three files, so nothing of an earlier answer remains. Files set by script, sleep or
// kill_with stay.
void StubDir::answer(const std::string& command, const std::string& out, int rc, const std::string& err) {
    add(command);
    write_text(dir_ / (command + ".out"), out);
    write_text(dir_ / (command + ".rc"), std::to_string(rc));
    write_text(dir_ / (command + ".err"), err);
}

void StubDir::script(const std::string& command, const std::string& body) {
    add(command);
    write_text(dir_ / (command + ".sh"), body);
}

void StubDir::sleep(const std::string& command, double seconds) {
    add(command);
    write_text(dir_ / (command + ".sleep"), std::to_string(seconds));
}

void StubDir::kill_with(const std::string& command, const std::string& signal) {
    add(command);
    write_text(dir_ / (command + ".signal"), signal);
}

void StubDir::remove(const std::string& command) {
    std::error_code ec;
    // Removes just the link: the fixture files stay and apply again after the next add.
    fs::remove(dir_ / command, ec);
}

std::vector<std::vector<std::string>> StubDir::calls() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(read_text(dir_ / "calls.log"));
    std::string line;
    while (std::getline(in, line)) out.push_back(split_tabs(line));
    return out;
}

std::vector<std::vector<std::string>> StubDir::calls_of(const std::string& command) const {
    std::vector<std::vector<std::string>> out;
    for (auto& c : calls())
        if (!c.empty() && c[0] == command) out.push_back(c);
    return out;
}

std::vector<std::string> StubDir::env() const {
    return {"PATH=" + new_path_, "PELLUM_STUB_DIR=" + dir_.path()};
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(path, ec));
}

bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is asked before the clock, so one that already holds succeeds even with a
    // time-out of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // FALSE keeps the iteration from blocking past the deadline; the short sleep avoids a busy
        // loop when nothing was dispatched.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

long resident_kib() {
    ::malloc_trim(0);
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    // statm counts pages: 1000 pages of 4096 bytes give 1000 * 4 = 4000 KiB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void iterate_for(std::chrono::milliseconds span) {
    auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void init_gtk() {
    static bool done = false;
    if (done) return;
    int argc = 0;
    if (!gtk_init_check(&argc, nullptr)) throw std::runtime_error("cannot open a display (run under with-xvfb)");
    // Set after success only, so a failed try throws again on the next call.
    done = true;
}

void interrupt_writes_past(std::size_t bytes, void (*on_limit)(int)) {
    // The handler must be in place before the limit, as SIGXFSZ ends a process by default.
    struct sigaction sa {};
    sa.sa_handler = on_limit;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGXFSZ, &sa, nullptr);
    // The hard limit is lowered too, and an unprivileged process cannot raise it again.
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace pellum::test

/*
 * Forks a python3 dbusmock process, then polls the bus through gdbus until the wanted name has an
 * owner, so a constructed object can be called at once. The child's pid ties construction to
 * destruction: the destructor signals and reaps that process. Later calls run gdbus as a child
 * process too, and mock_call puts the mock interface's name before the method and hands over to
 * call.
 */
#include "dbus_mock.hpp"

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "core/process.hpp"

namespace pellum::test {
namespace {
RunOptions timeout_of(int seconds) {
    RunOptions o;
    o.timeout = std::chrono::seconds(seconds);
    return o;
}
}  // namespace

DbusMock::DbusMock(const std::string& template_name, const std::string& bus_name, bool system_bus,
                   const std::string& parameters)
    : bus_name_(bus_name), system_(system_bus) {
    // Debian's own interpreter: the module is a Debian package.
    std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock", "--template", template_name};
    if (system_) argv.push_back("--system");
    if (!parameters.empty()) {
        argv.push_back("--parameters");
        argv.push_back(parameters);
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The child becomes the interpreter or leaves with 127 through _exit, which skips the exit
    // handlers copied from the parent.
    if (pid_ == 0) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        // execv needs a null pointer after the last argument.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        RunResult r = run({"gdbus", "call", system_ ? "--system" : "--session", "--dest", "org.freedesktop.DBus",
                           "--object-path", "/org/freedesktop/DBus", "--method",
                           "org.freedesktop.DBus.NameHasOwner", bus_name_},
                          timeout_of(5));
        // gdbus prints the answer as a tuple such as (true,), so a search for the word is enough.
        // A failed call just leads to another round.
        if (r.ok() && r.out.find("true") != std::string::npos) return;
        int status = 0;
        // WNOHANG keeps the poll from blocking. A child that has ended, for example with 127,
        // stops the wait at once instead of after 20 seconds.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("dbusmock " + template_name + " ended at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    throw std::runtime_error("dbusmock " + template_name + " never owned " + bus_name_);
}

DbusMock::~DbusMock() {
    // kill with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::string DbusMock::call(const std::string& object, const std::string& method, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"gdbus", "call", system_ ? "--system" : "--session", "--dest", bus_name_,
                                     "--object-path", object, "--method", method};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv, timeout_of(10));
    if (!r.ok()) throw std::runtime_error(method + " failed: " + r.err);
    return r.out;
}

std::string DbusMock::mock_call(const std::string& object, const std::string& method,
                                const std::vector<std::string>& args) {
    return call(object, "org.freedesktop.DBus.Mock." + method, args);
}

}  // namespace pellum::test

#pragma once
// Runs the built pellum-mimemanager from outside: a temporary HOME, a fixture
// folder laid over /usr/share/applications in a private mount namespace, and
// a recording xdg-mime stand-in first on PATH.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness/harness.hpp"

struct CliResult {
    int rc = -1;
    std::string out;
    std::string err;
};

class ManagerFixture : public ::testing::Test {
protected:
    explicit ManagerFixture(bool stub_xdg_mime = true);

    struct RunOptions {
        bool without_dac = false;         // run without root's file-permission override
        bool hide_system_dir = false;     // /usr/share/applications absent
        std::vector<std::string> env;     // NAME=value, laid over ours
        bool stdin_pipe = false;          // standard input an empty pipe, not /dev/null
        std::string stdout_file;          // standard output on this file, not captured
    };
    CliResult run(const std::vector<std::string>& args, const RunOptions& opts) const;
    CliResult run(const std::vector<std::string>& args) const { return run(args, RunOptions{}); }

    std::string sys_path(const std::string& name) const { return system_dir_ / name; }
    std::string user_apps(const std::string& name) const { return home_ / (".local/share/applications/" + name); }
    std::string mimeapps_path() const { return home_ / ".config/mimeapps.list"; }
    void sys_file(const std::string& name, const std::string& text) const;
    void user_file(const std::string& name, const std::string& text) const;
    void set_mimeapps(const std::string& text) const;
    std::string mimeapps() const { return pellum::test::read_text(mimeapps_path()); }
    // The names of a directory in the order the file system lists them.
    static std::vector<std::string> listing(const std::string& dir);
    // Calls the xdg-mime stand-in received, its arguments only.
    std::vector<std::vector<std::string>> xdg_calls() const;

    static std::string app(const std::string& name, const std::string& mime, const std::string& extra = "");

    pellum::test::TempHome home_;
    pellum::test::TempDir system_dir_;
    std::unique_ptr<pellum::test::StubDir> stubs_;
};

class ManagerTest : public ManagerFixture {};

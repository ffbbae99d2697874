/*
 * Builds the command line that runs the manager in its own mounts, and reads and writes the files
 * around it. A test puts desktop entries or a mimeapps.list in place, runs the manager, then
 * compares its output, the file and the recorded xdg-mime calls. Home, system folder and call
 * record last for the whole test, so later runs see what earlier ones left.
 */
#include "manager_fixture.hpp"

#include <dirent.h>

using pellum::test::bin_dir;
using pellum::test::source_dir;

ManagerFixture::ManagerFixture(bool stub_xdg_mime) {
    if (stub_xdg_mime) stubs_ = std::make_unique<pellum::test::StubDir>(std::vector<std::string>{"xdg-mime"});
}

CliResult ManagerFixture::run(const std::vector<std::string>& args, const RunOptions& opts) const {
    // The wrappers nest from the outside in: mounts, dropped capabilities, redirected output,
    // environment, and the program last.
    std::vector<std::string> argv = {source_dir() + "/tests/harness/with-mounts",
                                     (opts.hide_system_dir ? "-" : system_dir_.path()) + ":/usr/share/applications",
                                     "--"};
    // Root ignores file modes through these two capabilities. Without them in the bounding set,
    // the program started next cannot get them back, and a mode of 0 really denies access.
    if (opts.without_dac)
        argv.insert(argv.end(), {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"});
    // The shell takes the first word after its script as $0, which is the output file here, and
    // the rest as the command to run.
    if (!opts.stdout_file.empty()) argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$@\" >\"$0\"", opts.stdout_file});
    argv.push_back("/usr/bin/env");
    argv.insert(argv.end(), opts.env.begin(), opts.env.end());
    argv.push_back(bin_dir() + "/pellum-mimemanager");
    argv.insert(argv.end(), args.begin(), args.end());
    pellum::RunOptions ro;
    ro.timeout = std::chrono::seconds(60);
    if (opts.stdin_pipe) ro.input = "";
    pellum::RunResult r = pellum::run(argv, ro);
    // A run that did not exit by itself, such as one ended by a signal, gives -1, which no exit
    // code can equal.
    return {r.exited() ? r.exit_code : -1, r.out, r.err};
}

void ManagerFixture::sys_file(const std::string& name, const std::string& text) const {
    pellum::test::write_text(sys_path(name), text);
}

void ManagerFixture::user_file(const std::string& name, const std::string& text) const {
    pellum::test::write_text(user_apps(name), text);
}

void ManagerFixture::set_mimeapps(const std::string& text) const { pellum::test::write_text(mimeapps_path(), text); }

std::vector<std::string> ManagerFixture::listing(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    // A directory that cannot be opened gives an empty list, the same as an empty one.
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
    return out;
}

std::vector<std::vector<std::string>> ManagerFixture::xdg_calls() const {
    std::vector<std::vector<std::string>> out;
    for (auto c : stubs_->calls_of("xdg-mime")) {
        c.erase(c.begin());
        out.push_back(c);
    }
    return out;
}

std::string ManagerFixture::app(const std::string& name, const std::string& mime, const std::string& extra) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + name + " %F\nIcon=" + name +
           "-icon\nMimeType=" + mime + "\n" + extra;
}

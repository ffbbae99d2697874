// The instance lock from outside: two pellum-pm started at the same moment,
// over and over, leave exactly one running, whatever the runtime folder and
// the home are.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include "pm_test_support.hpp"

namespace pellum::test {
namespace {

class InstanceTest : public ::testing::Test {
protected:
    TempHome home;
    StubDir stubs;
    std::unique_ptr<PrivateBuses> buses;

    void SetUp() override {
        buses = std::make_unique<PrivateBuses>();
        for (const char* c : {"systemctl", "pellum-lock", "light"}) stubs.add(c);
    }
};

// How each daemon of a pair sees its runtime folder, in a pair's own folder
// D (with its own HOME, D/home): an environment entry for `env`, "-u NAME"
// to remove one.
struct RuntimeFolders {
    const char* what;
    int rounds;
    std::function<std::pair<std::string, std::string>(const std::string& d)> runtime;
    // Runs the pair without the power to write where the mode says no (as
    // root, else nothing is ever "not writable").
    bool obey_modes = false;
};

// Both daemons wait at a gate and share one CPU, so each often finds the
// other half-started; the lock decides, and the loser seen in the process
// table does not stop the winner.
TEST_F(InstanceTest, TwoDaemonsStartedAtOnceLeaveExactlyOneRunning) {
    const std::string pm = bin_dir() + "/pellum-pm";
    const std::string lost = "Another instance of pellum-pm is already running, exiting.";
    const std::string runs = "Configuration loaded";
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    auto both = [](const std::string& entry) { return std::make_pair(entry, entry); };
    const std::vector<RuntimeFolders> setups{
        {"a runtime folder of their own", 40, [&](const std::string& d) { return both("XDG_RUNTIME_DIR=" + d); }},
        {"a runtime folder that is not writable", 40,
         [&](const std::string& d) {
             const std::string ro = d + "/run";
             ::mkdir(ro.c_str(), 0555);
             return both("XDG_RUNTIME_DIR=" + ro);
         },
         true},
        {"a runtime folder that is missing", 10,
         [&](const std::string& d) { return both("XDG_RUNTIME_DIR=" + d + "/missing"); }},
        {"two runtime folders", 10,
         [&](const std::string& d) {
             ::mkdir((d + "/run1").c_str(), 0700);
             ::mkdir((d + "/run2").c_str(), 0700);
             return std::make_pair("XDG_RUNTIME_DIR=" + d + "/run1", "XDG_RUNTIME_DIR=" + d + "/run2");
         }},
        {"one with a runtime folder, one without", 10,
         [&](const std::string& d) { return std::make_pair("XDG_RUNTIME_DIR=" + d, std::string("-u XDG_RUNTIME_DIR")); }},
        {"two homes, no runtime folder", 20,
         [&](const std::string& d) {
             ::mkdir((d + "/home1").c_str(), 0700);
             ::mkdir((d + "/home2").c_str(), 0700);
             return std::make_pair("-u XDG_RUNTIME_DIR HOME=" + d + "/home1", "-u XDG_RUNTIME_DIR HOME=" + d + "/home2");
         }},
    };
    constexpr int at_once = 4;  // a few at a time: a burst of daemons slows the suite
    for (const RuntimeFolders& setup : setups) {
        SCOPED_TRACE(setup.what);
        for (int first = 0; first < setup.rounds; first += at_once) {
            std::vector<std::unique_ptr<TempDir>> dirs;
            std::vector<std::unique_ptr<Background>> pairs;
            for (int i = 0; i < at_once; ++i) {
                dirs.push_back(std::make_unique<TempDir>());
                const TempDir& d = *dirs.back();
                ::mkdir((d / "home").c_str(), 0700);
                const auto [env1, env2] = setup.runtime(d.path());
                const std::string gate = d / "gate";
                auto start = [&](const std::string& env) {
                    return "(exec 9>&-; flock -s '" + gate + "' true; exec env " + env + " '" + pm + "') & ";
                };
                const std::string script = "exec 9>'" + gate + "'; flock 9; " + start(env1) + start(env2) +
                                           "sleep 0.2; flock -u 9; exec 9>&-; wait";
                std::vector<std::string> argv = own_namespaces(d.path());
                argv.insert(argv.end(), {"taskset", "-c", std::to_string(cpus[(first + i) % cpus.size()])});
                if (setup.obey_modes)
                    argv.insert(argv.end(), {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"});
                argv.insert(argv.end(), {"bash", "-c", script});
                std::vector<std::string> env = stubs.env();
                env.push_back("HOME=" + d / "home");
                env.push_back("XDG_RUNTIME_DIR");
                pairs.push_back(std::make_unique<Background>(argv, d / "out", d / "err", env));
            }
            for (int i = 0; i < at_once; ++i) {
                SCOPED_TRACE("start " + std::to_string(first + i));
                const std::string out_path = *dirs[i] / "out";
                ASSERT_TRUE(wait_until(
                    [&] {
                        const std::string out = read_text(out_path);
                        return count_lines(out, lost) + count_lines(out, runs) >= 2;
                    },
                    std::chrono::seconds(60)))
                    << read_text(out_path) << read_text(*dirs[i] / "err");
                const std::string out = read_text(out_path);
                EXPECT_EQ(count_lines(out, lost), 1) << out;
                EXPECT_EQ(count_lines(out, runs), 1) << out;
                EXPECT_EQ(pairs[i]->wait_exit(std::chrono::milliseconds(0)), -1);  // the one left still runs
                EXPECT_EQ(read_text(*dirs[i] / "err").find("Cannot take the instance lock"), std::string::npos);
            }
        }
    }
}

}  // namespace
}  // namespace pellum::test

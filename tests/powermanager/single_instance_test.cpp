// The single-instance rule over a process table laid out as /proc is.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>

#include "harness/harness.hpp"
#include "single_instance.hpp"

namespace pellum::pm {
namespace {

TEST(SingleInstance, OnlyTheProgramsOwnNameCounts) {
    struct Case {
        std::string comm;
        std::vector<std::string> argv;
        bool counts;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"pellum-pm", {"/usr/bin/pellum-pm"}, true},
             {"pellum-pm", {"python3", "/opt/pellum-pm"}, true},
             {"sleep", {"./pellum-pm"}, true},
             {"pellum-pm-caffe", {"pellum-pm-caffeine", "on"}, false},
             {"vim", {"vim", "pellum-pm"}, false},
             {"bash", {"bash", "-c", "exec pellum-pm"}, false},
             {"xpellum-pm", {"/bin/xpellum-pm"}, false},
             {"kworker/0:1", {}, false}})
        EXPECT_EQ(is_program("pellum-pm", c.comm, c.argv), c.counts) << c.comm;
}

class ProcTable : public ::testing::Test {
protected:
    test::TempDir proc;
    void process(const std::string& pid, const std::string& comm, const std::string& cmdline, char state = 'S') {
        test::write_text(proc / (pid + "/comm"), comm + "\n");
        test::write_text(proc / (pid + "/cmdline"), cmdline);
        test::write_text(proc / (pid + "/stat"), pid + " (" + comm + ") " + state + " 1 1 1 0");
    }
};

TEST_F(ProcTable, ZombiesKernelThreadsAndTheDaemonItselfNeverCount) {
    process("2", "pellum-pm", "");  // no command line
    process("40", "pellum-pm", std::string("pellum-pm\0", 10), 'Z');
    process(std::to_string(::getpid()), "pellum-pm", std::string("pellum-pm\0", 10));
    process("41", "pellum-pm-caffe", std::string("pellum-pm-caffeine\0on\0", 22));
    test::write_text(proc / "self/comm", "pellum-pm\n");
    EXPECT_FALSE(another_instance_running("pellum-pm", proc.path()));
    process("42", "pellum-pm", std::string("/usr/bin/pellum-pm\0", 19));
    EXPECT_TRUE(another_instance_running("pellum-pm", proc.path()));
}

// With the lock held, another instance is waited for: one that lost the
// lock ends, one that runs without it stays.
TEST_F(ProcTable, WithTheLockAnInstanceCountsOnlyWhenItStays) {
    process("42", "pellum-pm", std::string("pellum-pm\0", 10), 'Z');
    EXPECT_FALSE(instance_stays("pellum-pm", std::chrono::seconds(0), proc.path()));
    process("43", "pellum-pm", std::string("/usr/bin/pellum-pm\0", 19));
    EXPECT_TRUE(instance_stays("pellum-pm", std::chrono::milliseconds(50), proc.path()));
    std::thread ends([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        process("43", "pellum-pm", std::string("/usr/bin/pellum-pm\0", 19), 'Z');
    });
    EXPECT_FALSE(instance_stays("pellum-pm", std::chrono::seconds(20), proc.path()));
    ends.join();
}

TEST(InstanceLock, TheSecondTakerFindsItHeld) {
    test::TempDir dir;
    EXPECT_EQ(take_instance_lock(dir / "pellum-pm.lock"), InstanceLock::taken);
    EXPECT_EQ(take_instance_lock(dir / "pellum-pm.lock"), InstanceLock::held);
    std::string why;
    EXPECT_EQ(take_instance_lock(dir / "missing/pellum-pm.lock", &why), InstanceLock::unavailable);
    EXPECT_EQ(why, "No such file or directory");
}

}  // namespace
}  // namespace pellum::pm

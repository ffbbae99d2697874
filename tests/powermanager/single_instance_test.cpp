// The single-instance rule over a process table laid out as /proc is.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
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
    void process(const std::string& pid, const std::string& comm, const std::string& cmdline, char state = 'S',
                 uid_t uid = ::getuid()) {
        test::write_text(proc / (pid + "/comm"), comm + "\n");
        test::write_text(proc / (pid + "/cmdline"), cmdline);
        test::write_text(proc / (pid + "/stat"), pid + " (" + comm + ") " + state + " 1 1 1 0");
        const std::string id = std::to_string(uid);
        test::write_text(proc / (pid + "/status"), "Name:\t" + comm + "\nState:\t" + state + "\nUid:\t" + id + "\t" +
                                                       id + "\t" + id + "\t" + id + "\nGid:\t0\t0\t0\t0\n");
    }
};

// Another user's session runs a daemon of its own; it is not ours. Only the
// real user id counts (a program run through another effective id is still
// its user's).
TEST_F(ProcTable, OnlyProcessesOfTheSameUserCount) {
    const uid_t me = ::getuid(), other = me + 1000;
    process("50", "pellum-pm", std::string("/usr/bin/pellum-pm\0", 19), 'S', other);
    EXPECT_FALSE(another_instance_running("pellum-pm", proc.path()));
    EXPECT_FALSE(instance_stays("pellum-pm", std::chrono::milliseconds(50), proc.path()));
    EXPECT_TRUE(another_instance_running("pellum-pm", proc.path(), other));
    test::write_text(proc / "50/status", "Uid:\t" + std::to_string(me) + "\t" + std::to_string(other) + "\t0\t0\n");
    EXPECT_TRUE(another_instance_running("pellum-pm", proc.path()));
    std::filesystem::remove(proc / "50/status");  // vanished while asked
    EXPECT_FALSE(another_instance_running("pellum-pm", proc.path()));
}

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

// The user's own lock: the user database's home/.cache, else a folder of the
// user's own under the temporary folder, taken only when it is ours alone.
class UserLock : public ::testing::Test {
protected:
    test::TempDir home, tmp;
    std::vector<LockFailure> failures;
    std::string own() const { return tmp / ("pellum-pm-" + std::to_string(::geteuid())); }
    InstanceLock take() { return take_user_lock("pellum-pm", home.path(), failures, tmp.path()); }
};

TEST_F(UserLock, InTheCacheFolderWhenItCanBeMade) {
    EXPECT_EQ(take(), InstanceLock::taken);
    EXPECT_TRUE(test::exists(home / ".cache/pellum-pm.lock"));
    EXPECT_EQ(take(), InstanceLock::held);
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(test::exists(own()));
}

// HOME may differ between two instances of one user; the lock may not.
TEST(UserHome, IsTheUserDatabasesWhateverHomeSays) {
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    test::TempHome elsewhere;
    EXPECT_EQ(user_home(), pw->pw_dir);
    ::unsetenv("HOME");
    EXPECT_EQ(user_home(), pw->pw_dir);
}

// Two instances of one user with different HOMEs and no runtime folder: the
// second finds the user's lock held. Run in a mount namespace of its own
// with a fresh folder over the user database's home, where the lock lies.
TEST(ClaimInstance, TwoHomesOfOneUserMeetAtTheUsersOwnLock) {
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string db_home = pw->pw_dir;
    const std::string program = "pellum-pm-two-homes";
    test::TempDir over, home_a, home_b;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(over.path().c_str(), db_home.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("HOME", home_a.path().c_str(), 1);
        // A name of its own: the machine's process table may hold daemons of other tests.
        const InstanceClaim first = claim_instance(program, std::chrono::milliseconds(0));
        if (first.another_runs || !first.user_lock) ::_exit(1);
        const pid_t second = ::fork();
        if (second == 0) {
            ::setenv("HOME", home_b.path().c_str(), 1);
            ::_exit(claim_instance(program, std::chrono::milliseconds(0)).another_runs ? 0 : 2);
        }
        int status = 0;
        ::waitpid(second, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "needs a private mount namespace (root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the first took no lock; 2: the second found none held";
    EXPECT_TRUE(test::exists(over / (".cache/" + program + ".lock")));
    EXPECT_FALSE(test::exists(home_a / (".cache/" + program + ".lock")));
}

TEST_F(UserLock, WithoutAHomeInAFolderOfOurOwnUnderTmp) {
    EXPECT_EQ(take_user_lock("pellum-pm", "", failures, tmp.path()), InstanceLock::taken);
    EXPECT_TRUE(test::exists(own() + "/pellum-pm.lock"));
    EXPECT_TRUE(failures.empty());
}

TEST_F(UserLock, ElseInAFolderOfOurOwnUnderTmp) {
    test::write_text(home / ".cache", "a file where the folder would be");
    EXPECT_EQ(take(), InstanceLock::taken);
    struct stat st {};
    ASSERT_EQ(::lstat(own().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(test::exists(own() + "/pellum-pm.lock"));
    EXPECT_EQ(take(), InstanceLock::held);  // the same place every time
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.front().path, home / ".cache/pellum-pm.lock");
}

TEST_F(UserLock, AFolderUnderTmpThatIsNotOursAloneIsNeverUsed) {
    test::write_text(home / ".cache", "");
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    test::TempDir elsewhere;
    const std::vector<Case> cases{
        {"a link to a folder of ours", [&] { std::filesystem::create_directory_symlink(elsewhere.path(), own()); }},
        {"open to others", [&] {
             std::filesystem::create_directory(own());
             ::chmod(own().c_str(), 0755);
         }},
        {"a file", [&] { test::write_text(own(), ""); }},
        {"another user's", [&] {
             std::filesystem::create_directory(own());
             ::chmod(own().c_str(), 0700);
             if (::geteuid() == 0) ASSERT_EQ(::chown(own().c_str(), 65534, 65534), 0);
             else ::chmod(own().c_str(), 0750);  // not root: at least not ours alone
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(own());
        c.make();
        failures.clear();
        EXPECT_EQ(take(), InstanceLock::unavailable);
        EXPECT_FALSE(test::exists(elsewhere / "pellum-pm.lock"));
        ASSERT_EQ(failures.size(), 2u);
        EXPECT_EQ(failures.back().path, own());
    }
}

}  // namespace
}  // namespace pellum::pm

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <thread>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <sys/stat.h>
#include <system_error>

#include "core/child_process.hpp"
#include "core/process.hpp"
#include "harness/harness.hpp"

using namespace std::chrono_literals;
using pellum::run;
using pellum::RunOptions;

namespace {

// Processes of group `pgid` that still live (zombies waiting for init to
// reap them count as gone).
int live_members(pid_t pgid) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string stat = pellum::test::read_text(e.path().string() + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') ++n;
    }
    return n;
}

// Waits (bounded) for `done`, without a main loop.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// True while `pid` runs (a zombie counts as ended).
bool running(pid_t pid) {
    std::string stat = pellum::test::read_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// This test program run again as a helper process: the current test alone,
// told by PELLUM_PROCESS_PROBE (its answer goes to the file named there).
constexpr const char* probe_var = "PELLUM_PROCESS_PROBE";

std::vector<std::string> probe_argv() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return {std::filesystem::read_symlink("/proc/self/exe").string(),
            std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
}

// Median time the runner takes to run `true`, in microseconds.
double median_run_us(int rounds) {
    std::vector<double> took;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto r = pellum::run({"true"});
        took.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!r.ok()) return -1;
    }
    std::sort(took.begin(), took.end());
    return took[took.size() / 2];
}

}  // namespace

TEST(ProcessRunner, CapturesOutputErrorAndStatus) {
    auto r = run({"sh", "-c", "printf 'out'; printf 'err' >&2; exit 3"});
    EXPECT_TRUE(r.exited());
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
    EXPECT_FALSE(r.ok());
}

TEST(ProcessRunner, ArgumentsAreNeverInterpretedByAShell) {
    auto r = run({"printf", "%s|", "a b", "$(echo x)", ";rm -rf /"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, "a b|$(echo x)|;rm -rf /|");
}

TEST(ProcessRunner, NotFoundIsToldApart) {
    auto r = run({"pellum-no-such-program-xyz"});
    EXPECT_TRUE(r.not_found);
    EXPECT_FALSE(r.exited());
    EXPECT_NE(r.failure_text("pellum-no-such-program-xyz").find("No such file"), std::string::npos);
    // A non-executable file counts as not found too, like a missing one.
    pellum::test::TempDir d;
    pellum::test::write_text(d / "plain", "#!/bin/sh\n");
    EXPECT_TRUE(run({d / "plain"}).not_found);
}

TEST(ProcessRunner, TimeoutKillsTheWholeGroupAndReaps) {
    pellum::test::TempDir d;
    // The grandchild keeps the pipe open; the time-out must still return promptly.
    auto start = std::chrono::steady_clock::now();
    RunOptions o;
    o.timeout = 300ms;
    auto r = run({"sh", "-c", "echo $$; sleep 30 & sleep 30"}, o);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.exited());
    EXPECT_LT(took, 5s);
    // The shell led its own group; no process of it survives the kill.
    pid_t group = std::atoi(r.out.c_str());
    ASSERT_GT(group, 1) << r.out;
    EXPECT_TRUE(wait_until([&] { return live_members(group) == 0; })) << live_members(group) << " left";
}

TEST(ProcessRunner, TimeoutHoldsWhileTheChildTakesNoInput) {
    RunOptions o;
    o.timeout = 1s;
    o.input = std::string(1 << 20, 'x');
    auto r = run({"sleep", "infinity"}, o);
    EXPECT_TRUE(r.timed_out);
}

TEST(ProcessRunner, AChildThatAnswersBeforeReadingAllItsInputCompletes) {
    // cat writes back while more input is pending: both pipes fill at once.
    RunOptions o;
    o.input = std::string(4 << 20, 'y');
    o.input->append("end");
    auto r = run({"cat"}, o);
    ASSERT_TRUE(r.ok()) << r.failure_text("cat");
    EXPECT_EQ(r.out, *o.input);
    // A child that closes its input early ends the writing, not the run.
    r = run({"sh", "-c", "exec 0<&-; echo done"}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, "done\n");
}

TEST(ProcessRunner, ChildrenInheritNoDescriptorAboveTwo) {
    // Descriptors of ours without close-on-exec, as a library may leave them.
    int low = ::open("/dev/null", O_RDONLY);
    int high = ::fcntl(low, F_DUPFD, 200);
    ASSERT_GE(low, 3);
    ASSERT_GE(high, 200);
    pellum::test::TempDir d;
    for (bool capture : {true, false}) {
        RunOptions o;
        o.capture = capture;
        // ls lists its own open listing too: the lowest free number, 3.
        auto r = run({"sh", "-c", "ls /proc/self/fd > \"$0\"", d / "fds"}, o);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(pellum::test::read_text(d / "fds"), "0\n1\n2\n3\n") << capture;
    }
    ASSERT_GT(pellum::spawn_detached({"sh", "-c", "ls /proc/self/fd > \"$0\"", d / "detached"}), 0);
    EXPECT_TRUE(wait_until([&] { return !pellum::test::read_text(d / "detached").empty(); }));
    EXPECT_EQ(pellum::test::read_text(d / "detached"), "0\n1\n2\n3\n");
    ::close(low);
    ::close(high);
}

// A start borrows our memory instead of copying our page tables, so it costs
// as much from a parent holding 1 GiB as from a small one (a copy would cost
// ten times and more). The parent is a helper process, so this test stays
// small; its memory is in small pages, like a heap.
TEST(ProcessRunner, AStartCostsTheSameHoweverLargeWeAre) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a thread-sanitizer build starts children by fork, which copies our page tables";
#endif
    if (const char* answer = std::getenv(probe_var)) {
        median_run_us(3);
        double small = median_run_us(21);
        const size_t size = size_t{1} << 30;
        void* mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mem, MAP_FAILED);
        ::madvise(mem, size, MADV_NOHUGEPAGE);
        for (size_t off = 0; off < size; off += 4096) static_cast<volatile char*>(mem)[off] = 1;
        double big = median_run_us(21);
        ::munmap(mem, size);
        pellum::test::write_text(answer, std::to_string(small) + " " + std::to_string(big));
        return;
    }
    // A busy machine can slow either half of one measurement: the bound
    // holds when one of three measurements keeps it (a copying start never
    // comes near it).
    std::string seen;
    bool kept = false;
    for (int attempt = 0; attempt < 3 && !kept; ++attempt) {
        pellum::test::TempDir d;
        RunOptions o;
        o.env = {std::string(probe_var) + "=" + d / "answer"};
        o.timeout = 100s;
        auto r = run(probe_argv(), o);
        ASSERT_TRUE(r.ok()) << r.out << r.err;
        double small = 0, big = 0;
        std::istringstream(pellum::test::read_text(d / "answer")) >> small >> big;
        ASSERT_GT(small, 0);
        ASSERT_GT(big, 0);
        seen += std::to_string(small) + " us small, " + std::to_string(big) + " us with 1 GiB; ";
        kept = big < 3 * small;
    }
    std::cout << "median start of true: " << seen << "\n";
    EXPECT_TRUE(kept) << seen;
}

// A waited child dies with us, even when we are killed: nothing of a run
// outlives the program that started it.
TEST(ProcessRunner, AWaitedChildDiesWithUs) {
    if (const char* answer = std::getenv(probe_var)) {
        run({"sh", "-c", "echo $$ > \"$0\"; exec sleep 30", answer});
        return;
    }
    pellum::test::TempDir d;
    int helper = pellum::spawn_unwatched(probe_argv(), {std::string(probe_var) + "=" + d / "pid"});
    ASSERT_GT(helper, 0);
    pid_t child = 0;
    ASSERT_TRUE(wait_until([&] { return (child = std::atoi(pellum::test::read_text(d / "pid").c_str())) > 0; }));
    ASSERT_TRUE(running(child));
    ::kill(helper, SIGKILL);
    int st;
    ASSERT_EQ(::waitpid(helper, &st, 0), helper);
    EXPECT_TRUE(wait_until([&] { return !running(child); })) << child << " outlived its parent";
    ::kill(child, SIGKILL);
}

// However we have set our signals, a child starts with none blocked, with
// SIGPIPE and SIGCHLD at their default, and with the others we ignore still
// ignored (as nohup expects).
TEST(ProcessRunner, ChildrenStartWithNoSignalBlockedAndPipeAtItsDefault) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    struct sigaction ign {}, handled {}, saved[4];
    ign.sa_handler = SIG_IGN;
    handled.sa_handler = [](int) {};
    // SIGCHLD is handled for the waited run (ignoring it would reap the
    // child before we could) and ignored for the unwatched start.
    const int sigs[4] = {SIGPIPE, SIGHUP, SIGUSR2, SIGCHLD};
    for (int i = 0; i < 4; ++i) ::sigaction(sigs[i], sigs[i] == SIGUSR2 || sigs[i] == SIGCHLD ? &handled : &ign, &saved[i]);
    auto r = run({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});
    ::sigaction(SIGCHLD, &ign, nullptr);
    // The unwatched child writes on our standard output, here a file for
    // the moment (a shell in between would set SIGCHLD itself).
    pellum::test::TempDir d;
    int file = ::open((d / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    int our_out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    std::fflush(stdout);
    ::dup2(file, 1);
    int pid = pellum::spawn_unwatched({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});
    ::dup2(our_out, 1);
    ::close(our_out);
    ::close(file);
    // With SIGCHLD ignored this returns (ECHILD) once the child has ended.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    std::string detached = pellum::test::read_text(d / "out");
    for (int i = 0; i < 4; ++i) ::sigaction(sigs[i], &saved[i], nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(r.ok()) << r.err;
    // SIGHUP is signal 1: the lowest bit.
    const std::string expected = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000001\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(detached, expected);
}

// Starts from several threads at once each get their own child, streams
// and result (each start runs on a stack of its own while its thread waits).
TEST(ProcessRunner, RunsFromManyThreadsAtOnceKeepTheirOwnResults) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 40; ++i) {
                std::string tag = std::to_string(t) + "-" + std::to_string(i);
                RunOptions o;
                o.input = tag;
                auto r = run({"sh", "-c", "cat; printf \" $0\" >&2; exit $1", tag, std::to_string(i % 3)}, o);
                if (r.exit_code != i % 3 || r.out != tag || r.err != " " + tag) ++wrong[t];
                if (pellum::spawn_detached({"pellum-no-such-program-xyz"}) != -1 || errno != ENOENT) ++wrong[t];
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// The working directory is the child's alone, and a program that is found
// but cannot run is a failure of its own, with its reason.
TEST(ProcessRunner, WorkingDirectoryAndAProgramThatCannotRun) {
    pellum::test::TempDir d;
    RunOptions o;
    o.cwd = d.path();
    auto r = run({"pwd"}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, std::filesystem::canonical(d.path()).string() + "\n");
    EXPECT_NE(std::filesystem::current_path(), std::filesystem::canonical(d.path()));
    pellum::test::write_text(d / "garbage", std::string("\x7f\x01\x02\x03 not a program"));
    ::chmod((d / "garbage").c_str(), 0755);
    r = run({d / "garbage"});
    EXPECT_FALSE(r.not_found);
    EXPECT_TRUE(r.spawn_failed);
    EXPECT_EQ(r.spawn_errno, ENOEXEC);
    EXPECT_NE(r.failure_text("garbage").find(std::strerror(ENOEXEC)), std::string::npos);
    errno = 0;
    EXPECT_EQ(pellum::spawn_detached({d / "garbage"}), -1);
    EXPECT_EQ(errno, ENOEXEC);
}

TEST(ProcessRunner, KilledBySignalIsNoExit) {
    auto r = run({"sh", "-c", "kill -TERM $$"});
    EXPECT_FALSE(r.exited());
    EXPECT_EQ(r.term_signal, SIGTERM);
}

TEST(ProcessRunner, InputEnvironmentAndLargeOutput) {
    RunOptions o;
    o.input = "hello";
    o.env = {"PELLUM_X=42"};
    auto r = run({"sh", "-c", "cat; printf \" $PELLUM_X\"; head -c 300000 /dev/zero | tr '\\0' a >&2"}, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, "hello 42");
    EXPECT_EQ(r.err.size(), 300000u);
}

TEST(ProcessRunner, InheritedOutputIsNotCaptured) {
    RunOptions o;
    o.capture = false;
    auto r = run({"true"}, o);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.out.empty());
}

TEST(ProcessRunner, DetachedStartTellsNotFoundAndRuns) {
    errno = 0;
    EXPECT_EQ(pellum::spawn_detached({"pellum-no-such-program-xyz"}), -1);
    EXPECT_EQ(errno, ENOENT);
    pellum::test::TempDir d;
    // It leads its own session (field 6 of its stat line).
    int pid = pellum::spawn_detached(
        {"sh", "-c", "printf \"$PELLUM_X \" > \"$0.part\"; cut -d' ' -f6 /proc/$$/stat >> \"$0.part\"; mv \"$0.part\" \"$0\"",
         d / "out"},
        {"PELLUM_X=ran"});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(pellum::test::iterate_until(
        [&] { return pellum::test::read_text(d / "out") == "ran " + std::to_string(pid) + "\n"; }))
        << pellum::test::read_text(d / "out");
}

TEST(ProcessRunner, LinesArriveWhileTheProgramRuns) {
    // The second line is printed only after the first has been handled, so
    // a runner that waited for the end would never see the file appear.
    pellum::test::TempDir d;
    std::string flag = d / "seen-first";
    std::vector<std::string> lines;
    auto r = pellum::run_lines(
        {"sh", "-c", "echo one; while [ ! -e \"$0\" ]; do sleep 0.01; done; printf 'two\\nlast'; exit 4", flag},
        [&](std::string_view line) {
            lines.emplace_back(line);
            if (lines.size() == 1) pellum::test::write_text(flag, "");
        });
    ASSERT_TRUE(r.exited());
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last"}));
    EXPECT_TRUE(pellum::run_lines({"pellum-no-such-program-xyz"}, [](std::string_view) {}).not_found);
}

// A line past the bound is dropped whole, once, and the lines around it
// arrive as they are; a long line is never searched again per read (a
// 16 MiB line without an end would otherwise cost minutes).
TEST(ProcessRunner, LinesPastTheBoundAreDroppedOnce) {
    std::vector<std::string> lines;
    int dropped = 0;
    auto r = pellum::run_lines(
        {"sh", "-c", "echo before; head -c 16777216 /dev/zero | tr '\\0' x; echo; echo 12345678; echo after; "
                     "head -c 100 /dev/zero | tr '\\0' y"},
        [&](std::string_view line) { lines.emplace_back(line); }, 8, [&] { ++dropped; });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(lines, (std::vector<std::string>{"before", "12345678", "after"}));
    EXPECT_EQ(dropped, 2);
}

TEST(ProcessRunner, OutputPastTheBoundEndsTheRunAsAFailure) {
    pellum::RunOptions o;
    o.max_output = 1 << 20;
    auto endless = pellum::run({"sh", "-c", "exec cat /dev/zero"}, o);
    EXPECT_TRUE(endless.output_overflow);
    EXPECT_FALSE(endless.ok());
    EXPECT_NE(endless.failure_text("cat"), "");
    auto noisy = pellum::run({"sh", "-c", "head -c 2000000 /dev/zero >&2; sleep 30"}, o);
    EXPECT_TRUE(noisy.output_overflow);
    auto fits = pellum::run({"sh", "-c", "head -c 1048576 /dev/zero"}, o);
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(fits.out.size(), 1u << 20);
    // What is kept of the output stops at the bound, not one read past it.
    EXPECT_EQ(endless.out.size(), o.max_output);
    EXPECT_EQ(noisy.err.size(), o.max_output);
}

TEST(ProcessRunner, ATimeoutBeyondTheClocksRangeNeverComes) {
    const std::chrono::milliseconds far[] = {std::chrono::milliseconds::max(), std::chrono::milliseconds::max() / 2,
                                             std::chrono::milliseconds::max() - 1ms,
                                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::duration::max()) - 1ms};
    for (auto timeout : far) {
        RunOptions o;
        o.timeout = timeout;
        auto r = run({"sh", "-c", "sleep 0.2; echo done"}, o);
        EXPECT_TRUE(r.ok()) << timeout.count() << ": " << r.failure_text("sh");
        EXPECT_EQ(r.out, "done\n") << timeout.count();
    }
}

namespace {
// How one run ended, in a few words.
std::string outcome(const pellum::RunResult& r) {
    if (r.ok()) return "ok";
    if (r.exited()) return "exit " + std::to_string(r.exit_code);
    if (r.term_signal) return "signal " + std::to_string(r.term_signal);
    return r.incomplete() ? "failed" : "?";
}

// The three waiting runs: captured, captured with a time-out, line by line.
std::vector<std::string> outcomes_of(const std::vector<std::string>& argv) {
    RunOptions timed;
    timed.timeout = 30s;
    return {outcome(run(argv)), outcome(run(argv, timed)), outcome(pellum::run_lines(argv, [](std::string_view) {}))};
}

// Sets our disposition of `sig` for the object's lifetime.
struct SignalAs {
    int sig;
    struct sigaction old {};
    SignalAs(int s, void (*handler)(int)) : sig(s) {
        struct sigaction sa {};
        sa.sa_handler = handler;
        ::sigaction(sig, &sa, &old);
    }
    ~SignalAs() { ::sigaction(sig, &old, nullptr); }
};
}  // namespace

// With SIGCHLD ignored the kernel reaps our children itself: their status is
// gone, and a run must not make one up (a failed suspend counted as done).
TEST(ProcessRunner, AnUnreadableStatusIsAFailureNeverASuccess) {
    const std::vector<std::vector<std::string>> failing = {
        {"false"}, {"sh", "-c", "exit 3"}, {"sh", "-c", "kill -KILL $$"}};
    std::vector<std::vector<std::string>> seen;
    {
        SignalAs ignored(SIGCHLD, SIG_IGN);
        for (const auto& argv : failing) seen.push_back(outcomes_of(argv));
        seen.push_back(outcomes_of({"true"}));
    }
    const std::vector<std::string> unknown(3, "failed");
    EXPECT_EQ(seen, std::vector<std::vector<std::string>>(failing.size() + 1, unknown));
    auto r = [] {
        SignalAs ignored(SIGCHLD, SIG_IGN);
        return run({"false"});
    }();
    EXPECT_TRUE(r.wait_failed);
    EXPECT_NE(r.failure_text("false"), "");
    // At its default again, each status is read as it is.
    EXPECT_EQ(outcomes_of({"sh", "-c", "exit 3"}), std::vector<std::string>(3, "exit 3"));
    EXPECT_EQ(outcomes_of({"sh", "-c", "kill -KILL $$"}), std::vector<std::string>(3, "signal 9"));
}

namespace {
// Closes some of our descriptors 0 to 2 for the object's lifetime, as a
// launcher may start us; they come back as they were.
struct ClosedStreams {
    std::vector<std::pair<int, int>> saved;  // (stream, copy)
    explicit ClosedStreams(const std::vector<int>& fds) {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : fds) {
            saved.emplace_back(fd, ::fcntl(fd, F_DUPFD_CLOEXEC, 10));
            ::close(fd);
        }
    }
    ~ClosedStreams() {
        for (auto [fd, copy] : saved) {
            ::dup2(copy, fd);
            ::close(copy);
        }
    }
};
}  // namespace

// Started with standard descriptors closed, our own pipes land on 0 to 2;
// the child still gets them as its streams, whichever of them were closed.
TEST(ProcessRunner, ClosedStandardDescriptorsStillCarryTheChildsStreams) {
    const std::vector<std::vector<int>> closed = {{0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}};
    for (const auto& fds : closed) {
        std::string got;
        std::vector<std::string> lines;
        {
            ClosedStreams gone(fds);
            RunOptions o;
            o.input = "in:";
            auto r = run({"sh", "-c", "cat; echo out; echo err >&2; exit 4"}, o);
            got = outcome(r) + "|" + r.out + "|" + r.err;
            auto l = pellum::run_lines({"printf", "a\nb\n"}, [&](std::string_view line) { lines.emplace_back(line); });
            lines.push_back(outcome(l));
        }
        std::string which;
        for (int fd : fds) which += std::to_string(fd) + " ";
        EXPECT_EQ(got, "exit 4|in:out\n|err\n") << "closed: " << which;
        EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "ok"})) << "closed: " << which;
    }
}

namespace {
// Runs `body` on a thread of its own; when it has not returned after a
// bound, kills the process whose pid the child wrote to `pid_file` (so the
// run comes back) and tells so.
bool returns_in_time(const std::function<void()>& body, const std::string& pid_file) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        body();
        done = true;
    });
    bool in_time = wait_until([&] { return done.load(); }, 20s);
    if (!in_time) {
        pid_t pid = std::atoi(pellum::test::read_text(pid_file).c_str());
        if (pid > 1) ::kill(pid, SIGKILL);
    }
    t.join();
    return in_time;
}
}  // namespace

// A stopped child never ends by itself: the run ends it and fails, in place
// of waiting for good.
TEST(ProcessRunner, AStoppedChildEndsTheRunAsAFailure) {
    pellum::test::TempDir d;
    const std::string pid_file = d / "pid";
    // It closes its output first, so only the wait for its end is left.
    const std::vector<std::string> stops = {"sh", "-c", "echo $$ > \"$0\"; exec >&- 2>&-; kill -STOP $$", pid_file};
    RunOptions inherited;
    inherited.capture = false;
    const std::vector<std::pair<const char*, std::function<pellum::RunResult()>>> runs = {
        {"captured", [&] { return run(stops); }},
        {"inherited", [&] { return run(stops, inherited); }},
        {"with input", [&] {
             RunOptions o;
             o.input = std::string(1 << 20, 'x');
             return run({"sh", "-c", "echo $$ > \"$0\"; kill -STOP $$", pid_file}, o);
         }},
        {"lines", [&] { return pellum::run_lines(stops, [](std::string_view) {}); }},
    };
    for (const auto& [name, start] : runs) {
        pellum::test::write_text(pid_file, "");
        pellum::RunResult r;
        EXPECT_TRUE(returns_in_time([&] { r = start(); }, pid_file)) << name << " waits for a stopped child";
        EXPECT_EQ(r.stop_signal, SIGSTOP) << name;
        EXPECT_FALSE(r.ok()) << name;
        EXPECT_TRUE(r.incomplete()) << name;
        EXPECT_NE(r.failure_text("sh").find("stopped"), std::string::npos) << name;
        pid_t pid = std::atoi(pellum::test::read_text(pid_file).c_str());
        EXPECT_FALSE(pid > 0 && running(pid)) << name << ": " << pid << " left behind";
    }
}

// From a terminal (a pseudo-terminal here, its session led by this program
// run again), a child on our streams is a foreground job: it reads the
// terminal and writes to it under `stty tostop` without being stopped. A
// captured child has a session of its own, without a terminal: a prompt
// there fails at once (it is neither stopped nor handed what was typed).
TEST(ProcessRunner, AChildOnOurTerminalUsesItFreely) {
    if (const char* answer = std::getenv(probe_var)) {
        std::string said;
        RunOptions ours;
        ours.capture = false;
        ours.inherit_stdin = true;
        auto r = run({"sh", "-c", "read line; echo \"got $line\""}, ours);
        said += "read " + outcome(r) + "\n";
        pellum::test::write_text(answer, said);
        r = run({"sh", "-c", "stty tostop && echo shown"}, ours);
        said += "tostop " + outcome(r) + "\n";
        pellum::test::write_text(answer, said);
        r = run({"sh", "-c", "read line < /dev/tty"});
        said += "captured " + outcome(r) + " " + std::to_string(r.stop_signal) + " " +
                (r.err.find("/dev/tty") != std::string::npos ? "told" : r.err) + "\n";
        pellum::test::write_text(answer, said);
        return;
    }
    pellum::test::TempDir d;
    std::vector<std::string> argv = {"/usr/bin/python3", pellum::test::source_dir() + "/tests/core/on_pty.py", "20",
                                     "hello\n"};
    for (const auto& a : probe_argv()) argv.push_back(a);
    RunOptions o;
    o.env = {std::string(probe_var) + "=" + d / "answer"};
    o.timeout = 60s;
    auto r = run(argv, o);
    EXPECT_EQ(pellum::test::read_text(d / "answer"), "read ok\ntostop ok\ncaptured exit 2 0 told\n");
    EXPECT_NE(r.out.find("got hello"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("shown"), std::string::npos) << r.out;
    EXPECT_TRUE(r.ok()) << r.failure_text("on_pty.py") << r.err;
}

// Ctrl+Z stops the whole foreground group, we and a child on our terminal
// alike, and `fg` continues both: the run goes on and ends as the child
// does. (The group of a session leader is orphaned, where the kernel drops
// SIGTSTP; SIGSTOP to the group stops it just the same.)
TEST(ProcessRunner, AStopThatStoppedUsTooIsNoFailure) {
    if (const char* answer = std::getenv(probe_var)) {
        RunOptions ours;
        ours.capture = false;
        ours.inherit_stdin = true;
        pellum::test::write_text(std::string(answer) + ".pid", std::to_string(::getpid()));
        auto r = run({"sh", "-c", "sleep 3; exit 3"}, ours);
        pellum::test::write_text(answer, outcome(r) + " " + std::to_string(r.stop_signal));
        return;
    }
    pellum::test::TempDir d;
    std::vector<std::string> argv = {"/usr/bin/python3", pellum::test::source_dir() + "/tests/core/on_pty.py", "20", ""};
    for (const auto& a : probe_argv()) argv.push_back(a);
    std::thread stops([&] {
        pid_t probe = 0;
        ASSERT_TRUE(wait_until([&] { return (probe = std::atoi(pellum::test::read_text(d / "answer.pid").c_str())) > 0; }));
        // Each time, our stop may come before we see the child's.
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(100ms);
            ::kill(-probe, SIGSTOP);
            std::this_thread::sleep_for(100ms);
            ::kill(-probe, SIGCONT);
        }
    });
    RunOptions o;
    o.env = {std::string(probe_var) + "=" + d / "answer"};
    o.timeout = 60s;
    auto r = run(argv, o);
    stops.join();
    EXPECT_EQ(pellum::test::read_text(d / "answer"), "exit 3 0") << r.out << r.err;
}

// A child that has exited while a process it started still holds its
// output (a daemon it launched) ends the run with its own status, with or
// without a time-out; what it wrote is all there.
TEST(ProcessRunner, AnExitedChildEndsTheRunThoughItsOutputStaysOpen) {
    pellum::test::TempDir d;
    const std::string pid_file = d / "pid";
    const std::vector<std::string> leaves = {"sh", "-c", "sleep 30 & echo $! > \"$0\"; echo done; echo said >&2; exit 4",
                                             pid_file};
    RunOptions timed;
    timed.timeout = 10s;
    for (const RunOptions& o : {RunOptions{}, timed}) {
        pellum::test::write_text(pid_file, "");
        pellum::RunResult r;
        EXPECT_TRUE(returns_in_time([&] { r = run(leaves, o); }, pid_file)) << "waits for what the child left";
        EXPECT_EQ(outcome(r), "exit 4") << r.failure_text("sh");
        EXPECT_EQ(r.out, "done\n");
        EXPECT_EQ(r.err, "said\n");
        const pid_t left = std::atoi(pellum::test::read_text(pid_file).c_str());
        if (left > 1) ::kill(left, SIGKILL);
    }
}

namespace {
// A child is in the process table until it is reaped, also once it has ended.
bool zombie_or_running(int pid) {
    return pellum::test::exists("/proc/" + std::to_string(pid));
}
}  // namespace

TEST(ChildProcess, TellsTheEndWithoutBlockingAndWaitsABoundedTime) {
    pellum::test::TempDir d;
    // Blocks on a FIFO nobody opens for writing.
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    auto child = pellum::ChildProcess::start({"sh", "-c", "read line <\"$0\"", d / "fifo"});
    EXPECT_FALSE(child->poll());
    EXPECT_FALSE(child->wait_for(100ms));
    ::kill(child->pid(), SIGTERM);
    EXPECT_TRUE(child->wait_for(5s));
    EXPECT_TRUE(child->poll());
    EXPECT_FALSE(zombie_or_running(child->pid()));  // reaped by the handle
}

TEST(ChildProcess, AMissingProgramThrowsNoSuchFile) {
    try {
        pellum::ChildProcess::start({"pellum-no-such-program-xyz"});
        FAIL() << "started";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

TEST(ChildProcess, AHandleDroppedBeforeTheEndLeavesNoZombie) {
    int pid = -1;
    {
        auto child = pellum::ChildProcess::start({"sleep", "0.3"});
        pid = child->pid();
    }
    EXPECT_TRUE(pellum::test::iterate_until([&] { return !zombie_or_running(pid); }, 10s));
}

// Log lines to an output that takes nothing more: the writer never blocks,
// every line that comes out is whole, and the count of those that did not
// fit comes out as a line once the output takes lines again.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <termios.h>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/log.hpp"
#include "core/process.hpp"

namespace pellum {
namespace {

struct Ends {
    int reader = -1, writer = -1;
};

TEST(LogLines, AFullPipeOrSocketDropsAndCountsInsteadOfBlocking) {
    struct Case {
        const char* what;
        std::function<Ends()> make;
    };
    const std::vector<Case> cases{
        {"a pipe",
         [] {
             int p[2];
             EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
             EXPECT_GT(::fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
             return Ends{p[0], p[1]};
         }},
        {"a socket",
         [] {
             int s[2];
             EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
             int size = 4096;
             ::setsockopt(s[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
             return Ends{s[0], s[1]};
         }},
    };
    log_never_blocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ends ends = c.make();
        const int saved = ::dup(2);
        ASSERT_EQ(::dup2(ends.writer, 2), 2);
        // Far more than the output holds; a blocking writer never returns here.
        const std::string filler(90, 'x');
        for (int i = 0; i < 2000; ++i) log_error_line("line " + std::to_string(i) + " " + filler);
        ::fcntl(ends.reader, F_SETFL, O_NONBLOCK);
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(ends.reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        log_error_line("after");
        const size_t before = got.size();
        for (ssize_t n; (n = ::read(ends.reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        ::dup2(saved, 2);
        ::close(saved);
        ::close(ends.writer);
        ::close(ends.reader);

        std::smatch m;
        const std::string tail = got.substr(before);
        ASSERT_TRUE(std::regex_match(tail, m, std::regex("([0-9]+) log lines were dropped while the output was full\n"
                                                         "after\n")))
            << tail;
        std::istringstream lines(got.substr(0, before));
        int whole = 0;
        for (std::string l; std::getline(lines, l); ++whole)
            ASSERT_TRUE(std::regex_match(l, std::regex("line [0-9]+ x{90}"))) << l;
        EXPECT_GT(whole, 0);
        EXPECT_EQ(whole + std::stoi(m[1]), 2000);  // every line either came out whole or was counted
    }
}

std::string read_all(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
}

// Standard error on `fd` for the object's lifetime.
struct ErrorOn {
    int saved;
    explicit ErrorOn(int fd) : saved(::dup(2)) { EXPECT_EQ(::dup2(fd, 2), 2); }
    ~ErrorOn() {
        ::dup2(saved, 2);
        ::close(saved);
    }
};

// Every line before `tail` is whole; returns how many there are.
int whole_lines(const std::string& text) {
    std::istringstream lines(text);
    int whole = 0;
    for (std::string l; std::getline(lines, l); ++whole)
        EXPECT_TRUE(std::regex_match(l, std::regex("line [0-9]+ x{90}"))) << l;
    return whole;
}

// A terminal stopped with Ctrl+S takes nothing until it is started again:
// the lines meanwhile are dropped and counted, and the notice says why.
TEST(LogLines, AStoppedTerminalDropsAndCountsInsteadOfBlocking) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(terminal, &t), 0);
    ::cfmakeraw(&t);  // line feeds as they are
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &t), 0);
    log_never_blocks();
    std::string got;
    {
        ErrorOn err(terminal);
        ASSERT_EQ(::tcflow(terminal, TCOOFF), 0);  // what Ctrl+S does
        for (int i = 0; i < 4000; ++i) log_error_line("line " + std::to_string(i) + " " + std::string(90, 'x'));
        ASSERT_EQ(::tcflow(terminal, TCOON), 0);
        got = read_all(master);
        log_error_line("after");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string tail = read_all(master);
    ::close(terminal);
    ::close(master);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(tail, m, std::regex("([0-9]+) log lines were dropped while the terminal was stopped\n"
                                                     "after\n")))
        << tail;
    EXPECT_EQ(whole_lines(got) + std::stoi(m[1]), 4000);
}

// A FIFO whose reader went before our first line: the line is dropped as
// having no reader; once a reader is back, one that reads nothing, lines
// are dropped as not fitting, never waited for.
TEST(LogLines, AFifoWithoutReaderIsTriedAgainAndNeverBlocks) {
    char dir[] = "/tmp/pellum-log-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int first_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ::close(first_reader);
    log_never_blocks();
    std::string got;
    int reader = -1;
    {
        ErrorOn err(writer);
        log_error_line("nobody reads this");
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
        for (int i = 0; i < 2000; ++i) log_error_line("line " + std::to_string(i) + " " + std::string(90, 'x'));
        got = read_all(reader);
        log_error_line("after");
    }
    const std::string tail = read_all(reader);
    ::close(reader);
    ::close(writer);
    ::unlink(fifo.c_str());
    ::rmdir(dir);
    const std::string first = "1 log line was dropped while the output had no reader\n";
    ASSERT_EQ(got.substr(0, first.size()), first);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(tail, m, std::regex("([0-9]+) log lines were dropped while the output was full\n"
                                                     "after\n")))
        << tail;
    EXPECT_EQ(whole_lines(got.substr(first.size())) + std::stoi(m[1]), 2000);
}

// Children whose output is not captured write through pipes we drain into
// our log: a full output never holds them, their lines are counted as ours
// are, and their error lines go to our standard error.
TEST(LogLines, ChildrenWriteThroughTheLogThatNeverBlocks) {
    log_never_blocks();
    int out[2], err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
    const int saved = ::dup(1);
    ASSERT_EQ(::dup2(out[1], 1), 1);
    RunOptions o;
    o.capture = false;
    std::atomic<bool> done{false};
    RunResult r;
    std::thread waits([&] {
        r = run({"sh", "-c", "i=0; while [ $i -lt 2000 ]; do echo \"line $i " + std::string(90, 'x') +
                                 "\"; i=$((i+1)); done; echo said >&2; exit 3"},
                o);
        done = true;
    });
    {
        ErrorOn on(err[1]);
        for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::dup2(saved, 1);
    ::close(saved);
    if (!done) {
        ::close(out[0]);  // the child's next write ends it (SIGPIPE)
        waits.join();
        FAIL() << "the child waited for our output";
    }
    waits.join();
    const std::string got = read_all(out[0]);
    EXPECT_EQ(r.exit_code, 3) << r.failure_text("sh");
    EXPECT_EQ(r.out, "");
    const int whole = whole_lines(got);
    EXPECT_GT(whole, 0);
    EXPECT_LT(whole, 2000);
    EXPECT_EQ(read_all(err[0]), "said\n");
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
}

// Without the daemon's mode a slow reader loses nothing: the output of a
// command (the default-application manager's JSON) is read after it ends.
TEST(LogLines, ByDefaultAFullPipeIsWaitedForAndKeepsEveryLine) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
    const int saved = ::dup(1);
    ASSERT_EQ(::dup2(p[1], 1), 1);
    ::close(p[1]);
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pipe is full by now
        char buf[4096];
        for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    });
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        const std::string line = "line " + std::to_string(i) + " " + std::string(90, 'x');
        log_line(line);
        expected += line + "\n";
    }
    ::dup2(saved, 1);  // the reader sees the end
    ::close(saved);
    reader.join();
    ::close(p[0]);
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace pellum

// Log lines to an output that takes nothing more: the writer never blocks,
// every line that comes out is whole, and the count of those that did not
// fit comes out as a line once the output takes lines again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/log.hpp"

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

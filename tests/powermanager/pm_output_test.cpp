// pellum-pm with its standard output a pipe that nobody reads: what its
// children print never holds them, so a refused suspend ends and the next
// ones still run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pm_test_support.hpp"

namespace pellum::test {
namespace {

TEST(DaemonOutput, AChildThatPrintsToAFullOutputNeverHoldsTheDaemon) {
    TempHome home;
    StubDir stubs;
    PrivateBuses buses;
    stubs.add("pellum-lock");
    stubs.add("light");
    std::string said;
    for (int i = 0; i < 1000; ++i) said += "Failed to suspend system via logind: Access denied, line " + std::to_string(i) + "\n";
    stubs.answer("systemctl", said, 1, said);
    ::setenv("PATH", (stubs.path() + ":" + bin_dir() + ":" + std::getenv("PATH")).c_str(), 1);
    write_text(home / ".config/Talvex/Pellum.power.conf",
               "[Power]\ndiminplugged = 0\nsleepinplugged = 1\nshouldlockbeforelidsleep = false\n"
               "dimbrightnesspercentage = 30\n");
    TempDir d;
    const std::string fifo = d / "out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Kept open, never read: the pipe stays full once the first lines are in.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    Daemon daemon("", {}, {}, fifo);
    const bool three = wait_until([&] { return stubs.calls_of("systemctl").size() >= 3; }, std::chrono::seconds(60));
    EXPECT_TRUE(three) << stubs.calls_of("systemctl").size() << " suspends; " << daemon.err();
    ::close(reader);
}

}  // namespace
}  // namespace pellum::test

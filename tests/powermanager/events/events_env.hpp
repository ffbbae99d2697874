#pragma once
// Shared helpers of the event-half tests: the configuration and flags the
// daemon would hand over, private D-Bus buses with python3-dbusmock
// services, and the captured log.
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "PowerManager/events/events_context.hpp"
#include "PowerManager/events/loop_clock.hpp"
#include "PowerManager/events/power_actions.hpp"
#include "harness/harness.hpp"

namespace pellum::pm::test {

// Section "Power" as a map of lower-case keys, typed the way the daemon
// reads its file, and the shared flags.
struct FakeDaemon {
    std::map<std::string, std::string> power;
    std::atomic<bool> sleeping{false};
    std::atomic<bool> idle_paused{false};
    std::atomic<bool> dialog_open{false};
    EventsContext ctx;

    FakeDaemon();
    void set(const std::string& key, const std::string& value);
};

// Stand-ins for every command a power action runs (the machine is never
// suspended, locked or powered off by a test). `block` makes a stand-in wait
// until `release` is called.
class StandIns : public pellum::test::StubDir {
public:
    StandIns();
    ~StandIns();
    void block(const std::string& command);
    void release(const std::string& command);
    // Only the stand-ins and bash (which runs them) are on PATH, so a
    // removed stand-in is a missing program.
    void only_stand_ins();
    // Waits (without a main loop) until `command` has been called `n` times.
    bool wait_for_calls(const std::string& command, size_t n = 1);

private:
    std::string saved_path_;
};

// A clock whose time and whole-second timers the test moves by hand.
struct SteppedClock {
    double time = 1'000'000;
    struct Timer {
        unsigned handle;
        double due;
        unsigned period;
        std::function<bool()> fn;
    };
    std::vector<Timer> timers;
    unsigned next = 1;

    LoopClock clock();
    // Moves time on, firing each timer that falls due, in order.
    void advance(double seconds);
    size_t pending() const { return timers.size(); }
};

// The recorded calls of one method of a python3-dbusmock service: each call's arguments.
std::vector<GVariant*> mock_calls(bool system_bus, const std::string& name, const std::string& object,
                                  const std::string& method);
void free_calls(std::vector<GVariant*>& calls);

// Lines written to standard output between start() and lines().
class LogCapture {
public:
    void start();
    std::vector<std::string> lines();
    bool running = false;
};

// The power actions over stand-ins and a fake daemon; dialog requests are counted.
class ActionsTest : public ::testing::Test {
protected:
    StandIns stand_ins;
    FakeDaemon daemon;
    int dialogs = 0;
    PowerActions actions{daemon.ctx, [this] { ++dialogs; }};
    LogCapture log;
};

// Makes autoaudiosink choose GStreamer's fake audio sink (it plays in real
// time into nothing), whatever sound servers the machine runs. Call before
// gst_init.
void use_fake_audio_sink();

// Whether `lines` holds `wanted` in this order (other lines may come between).
::testing::AssertionResult in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted);

}  // namespace pellum::pm::test

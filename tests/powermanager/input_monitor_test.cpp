// Which input devices count as a person's, and the monitor that watches them,
// driven through stand-in devices (pipes carrying input events).
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include <linux/input.h>

#include "harness/harness.hpp"
#include "harness/thread_faults.hpp"
#include "input_classes.hpp"
#include "input_monitor.hpp"
#include "pm_test_support.hpp"

namespace pellum::pm {
namespace {

// Tests device classification and InputMonitor with fake devices that answer from a capability
// table and receive events through a pipe. In the monitor tests a file in a temporary folder
// stands for a device node: the monitor opens it through the fixture's callback, which looks the
// name up in the table, hands over a device and keeps a plain pointer to it. The test then sends
// events through that pointer and waits for the activity counter. The test and monitor threads
// share the tables under one mutex, and an entry must exist before its file appears. The last test
// covers retrying a failed thread start.
struct Caps {
    std::string name;
    std::map<unsigned, std::set<unsigned>> codes;
};

// A device answering from a capability table; events arrive through a pipe.
class FakeDevice : public InputDevice {
public:
    explicit FakeDevice(Caps caps, bool fail_queries = false) : caps_(std::move(caps)), fail_(fail_queries) {
        // Both ends are non-blocking, so read_pending can drain the pipe and return; a blocking
        // read on an empty pipe would hold up the monitor thread.
        if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        write_end_ = pipe_[1];
    }
    ~FakeDevice() override {
        ::close(pipe_[0]);
        // After unplug the stored descriptor is -1 and is skipped here. Closing the old number
        // again could hit an unrelated file that had since been given it.
        if (int w = write_end_.load(); w >= 0) ::close(w);
    }
    std::string name() const override {
        // Counted before the failure check, so a query that throws is counted as well.
        ++queries;
        if (fail_) throw std::runtime_error("gone");
        return caps_.name;
    }
    std::set<unsigned> codes(unsigned type) const override {
        ++queries;
        if (fail_) throw std::runtime_error("gone");
        auto it = caps_.codes.find(type);
        return it == caps_.codes.end() ? std::set<unsigned>{} : it->second;
    }
    int fd() const override { return pipe_[0]; }
    // Reads one input_event at a time until the pipe is empty, when read gives -1 and the loop
    // ends. A read of 0 means the write end is closed and becomes an exception, which also drops
    // events gathered earlier in the same call.
    std::vector<InputEvent> read_pending() override {
        std::vector<InputEvent> out;
        input_event ev{};
        for (;;) {
            ssize_t n = ::read(pipe_[0], &ev, sizeof ev);
            if (n == sizeof ev) out.push_back({ev.type, ev.code, ev.value});
            else if (n == 0) throw std::runtime_error("unplugged");
            else break;
        }
        return out;
    }
    void send(uint16_t type, uint16_t code, int32_t value = 1) {
        input_event ev{};
        ev.type = type;
        ev.code = code;
        ev.value = value;
        [[maybe_unused]] ssize_t n = ::write(write_end_.load(), &ev, sizeof ev);
    }
    // Closing the write end makes read return 0 once the pipe is drained, which read_pending
    // reports as an exception.
    void unplug() {
        // Marked gone before it closes: the monitor thread destroys the
        // device as soon as it reads the end, and must not close it again.
        ::close(write_end_.exchange(-1));
    }
    // Mutable because the const queries name and codes count themselves here.
    mutable int queries = 0;

private:
    Caps caps_;
    bool fail_;
    int pipe_[2] = {-1, -1};
    // Atomic because the test thread sends and unplugs while the monitor thread may be destroying
    // the device.
    std::atomic<int> write_end_{-1};
};

const Caps keyboard{"AT Translated Set 2 keyboard", {{EV_KEY, {KEY_A, KEY_Z, KEY_ENTER, KEY_ESC}}}};
const Caps mouse{"Logitech USB Optical Mouse", {{EV_REL, {REL_X, REL_Y, REL_WHEEL}}, {EV_KEY, {BTN_LEFT, BTN_RIGHT}}}};
// Has a key but belongs to no class, so it serves as a device that opens and is still not watched.
const Caps power_button{"Power Button", {{EV_KEY, {KEY_POWER}}}};

std::vector<std::string> labels_of(const Caps& c) { return class_labels(FakeDevice(c)); }

TEST(InputClasses, CapabilityTables) {
    struct Case {
        const char* what;
        Caps caps;
        std::vector<std::string> labels;
    };
    // Many rows are near misses of another row. A mouse needs both REL_X and BTN_LEFT, so the rows
    // lacking one of them get no label. A gamepad without face buttons needs two analog axes as
    // well as a telling name: Pedals has only the axes, the Xbox row only the name.
    const std::vector<Case> cases = {
        {"a mouse", mouse, {"mouse"}},
        {"relative axes without a left button", {"Trackball", {{EV_REL, {REL_X, REL_Y}}, {EV_KEY, {BTN_RIGHT}}}}, {}},
        {"a wheel and a left button without REL_X", {"Wheel", {{EV_REL, {REL_Y, REL_WHEEL}}, {EV_KEY, {BTN_LEFT}}}}, {}},
        {"a laptop touchpad, whatever its name",
         {"Generic pad", {{EV_ABS, {ABS_MT_POSITION_X, ABS_MT_POSITION_Y}}, {EV_KEY, {BTN_TOOL_FINGER}}}},
         {"touchpad"}},
        {"a touch screen", {"Touch screen", {{EV_ABS, {ABS_X, ABS_Y}}, {EV_KEY, {BTN_TOUCH}}}}, {"touchpad"}},
        {"an absolute pointer with a left button", {"Tablet", {{EV_ABS, {ABS_X, ABS_Y}}, {EV_KEY, {BTN_LEFT}}}},
         {"touchpad"}},
        {"one absolute axis is enough", {"Slider", {{EV_ABS, {ABS_Y}}, {EV_KEY, {BTN_TOUCH}}}}, {"touchpad"}},
        {"a synaptics name without touch capabilities", {"SynPS/2 SYNAPTICS TouchPad", {}}, {"touchpad"}},
        {"elan inside a longer word", {"Telanix sensor", {}}, {"touchpad"}},
        {"a controller with BTN_SOUTH only", {"Pad", {{EV_KEY, {BTN_SOUTH}}}}, {"gamepad"}},
        {"BTN_EAST", {"Pad", {{EV_KEY, {BTN_EAST}}}}, {"gamepad"}},
        {"two analog axes and a joystick name", {"Thrustmaster Joystick", {{EV_ABS, {ABS_RX, ABS_RZ}}}}, {"gamepad"}},
        {"two analog axes without a gamepad word", {"Pedals", {{EV_ABS, {ABS_Z, ABS_RZ}}}}, {}},
        {"one analog axis with a gamepad word", {"Xbox rumble", {{EV_ABS, {ABS_RX}}}}, {}},
        {"ABS_X and ABS_Y, no button, a joystick name",
         {"USB Joystick", {{EV_ABS, {ABS_X, ABS_Y}}}},
         {"gamepad"}},
        {"Enter alone makes a keyboard", {"Keypad", {{EV_KEY, {KEY_ENTER}}}}, {"keyboard"}},
        {"a power key alone is nothing", power_button, {}},
        {"a keyboard with a touchpad",
         {"Combo", {{EV_KEY, {KEY_A, BTN_TOOL_FINGER}}, {EV_ABS, {ABS_X, ABS_Y}}}},
         {"keyboard", "touchpad"}},
        {"a keyboard and mouse receiver",
         {"Unifying Receiver", {{EV_KEY, {KEY_Z, BTN_LEFT}}, {EV_REL, {REL_X, REL_Y}}}},
         {"keyboard", "mouse"}},
    };
    for (const auto& c : cases) {
        // The lists are compared in order, so a combined device must name keyboard before touchpad
        // or mouse.
        EXPECT_EQ(labels_of(c.caps), c.labels) << c.what;
        // Ties the two functions together: a device is watched exactly when it has at least one
        // label.
        EXPECT_EQ(is_watched_class(FakeDevice(c.caps)), !c.labels.empty()) << c.what;
    }
}

TEST(InputClasses, AFailedQueryReachesTheCallerAndTheNameIsAlwaysRead) {
    FakeDevice broken(mouse, true);
    EXPECT_THROW(_is_pointer(broken), std::runtime_error);
    EXPECT_THROW(_is_touchpad(broken), std::runtime_error);
    EXPECT_THROW(_is_gamepad(broken), std::runtime_error);
    // A gamepad with buttons still has its name read: three queries.
    FakeDevice pad({"Pad", {{EV_KEY, {BTN_SOUTH}}}});
    EXPECT_TRUE(_is_gamepad(pad));
    EXPECT_EQ(pad.queries, 3);
}

// The monitor over a folder of node files; each file name maps to a stand-in.
class MonitorTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::mutex mutex;
    // Borrowed pointers: the monitor owns the devices, so an entry may be used only while the
    // monitor still holds its device. Opening the same name again replaces the entry.
    std::map<std::string, FakeDevice*> made;
    std::map<std::string, Caps> table;
    std::set<std::string> unreadable;
    // Raised on the monitor's thread and polled from the test's, hence atomic.
    std::atomic<int> activity{0};
    std::unique_ptr<InputMonitor> monitor;
    std::thread thread;

    // The tables are written here and read by the monitor's thread: under the lock.
    void node(const std::string& name, const Caps& caps) {
        {
            // The entry goes in before the file is written. A running monitor may open the node as
            // soon as it appears, and table.at throws for a name it does not hold.
            std::lock_guard lock(mutex);
            table[name] = caps;
        }
        test::write_text(dir / name, "");
    }
    // Changes what the opening callback does, not the file itself, so the monitor gets no folder
    // event from this call.
    void readable(const std::string& name, bool yes) {
        std::lock_guard lock(mutex);
        if (yes) unreadable.erase(name);
        else unreadable.insert(name);
    }
    void start() {
        monitor = std::make_unique<InputMonitor>(
            dir.path(),
            [this](const std::string& path) -> std::unique_ptr<InputDevice> {
                const std::string name = path.substr(path.rfind('/') + 1);
                std::lock_guard lock(mutex);
                if (unreadable.count(name)) throw std::runtime_error("Permission denied");
                auto dev = std::make_unique<FakeDevice>(table.at(name));
                // Recorded before ownership passes to the monitor, under the same lock that
                // device() takes to look it up.
                made[name] = dev.get();
                return dev;
            },
            [this] { ++activity; });
        thread = std::thread([this] { monitor->run(); });
    }
    // Polls until the monitor has opened the node, and returns null if the wait gives up first.
    // Events may be sent at once, since the pipe holds them until the monitor reads.
    FakeDevice* device(const std::string& name) {
        FakeDevice* d = nullptr;
        test::wait_until([&] {
            std::lock_guard lock(mutex);
            auto it = made.find(name);
            d = it == made.end() ? nullptr : it->second;
            return d != nullptr;
        });
        return d;
    }
    std::string finish() {
        if (thread.joinable()) {
            // Stopping and joining come before the output is collected, so whatever the monitor
            // printed is complete.
            monitor->stop();
            thread.join();
        }
        return ::testing::internal::GetCapturedStdout();
    }
    void SetUp() override { ::testing::internal::CaptureStdout(); }
    void TearDown() override {
        // Covers a test that an ASSERT ended early: destroying a joinable std::thread would
        // terminate the program. After a normal finish() the thread is no longer joinable, so the
        // capture is not ended twice.
        if (thread.joinable()) finish();
    }
};

TEST_F(MonitorTest, WatchesThePersonsDevicesInNodeOrderAndCountsEveryActivityEvent) {
    node("event10", mouse);
    node("event2", keyboard);
    node("event3", power_button);
    node("mouse0", mouse);  // not an event node
    // Set before the node exists, so opening event4 throws from the start. The expected output has
    // no line for it, and the other devices are still watched.
    readable("event4", false);
    node("event4", keyboard);
    start();
    // event2 must be reported before event10, which takes numeric order; sorted as text, event10
    // would come first.
    FakeDevice* kbd = device("event2");
    FakeDevice* ptr = device("event10");
    kbd->send(EV_KEY, KEY_A, 1);
    kbd->send(EV_SYN, SYN_REPORT, 0);
    kbd->send(EV_KEY, KEY_A, 0);
    kbd->send(EV_MSC, MSC_SCAN, 30);
    ptr->send(EV_REL, REL_X, 3);
    ptr->send(EV_REL, REL_Y, -1);
    ptr->send(EV_SYN, SYN_REPORT, 0);
    // Four of the seven events count: the key press, its release and the two relative moves. The
    // EV_SYN and EV_MSC events do not.
    ASSERT_TRUE(test::wait_until([&] { return activity == 4; }));
    EXPECT_EQ(finish(),
              "Monitoring input device: AT Translated Set 2 keyboard (keyboard)\n"
              "Monitoring input device: Logitech USB Optical Mouse (mouse)\n");
}

TEST_F(MonitorTest, AnUnpluggedDeviceLeavesTheOthersWatched) {
    node("event0", keyboard);
    node("event1", mouse);
    start();
    device("event0")->unplug();
    FakeDevice* ptr = device("event1");
    ptr->send(EV_KEY, BTN_LEFT, 1);
    ASSERT_TRUE(test::wait_until([&] { return activity == 1; }));
    ptr->send(EV_ABS, ABS_X, 1);  // counted whatever the class
    ASSERT_TRUE(test::wait_until([&] { return activity == 2; }));
    finish();
}

TEST_F(MonitorTest, ADevicePluggedInLaterIsWatchedToo) {
    // The power button is opened but not watched, so the monitor reports that it found nothing,
    // yet it must keep running to notice the keyboard added later.
    node("event0", power_button);
    start();
    device("event0");  // the folder has been listed, so it is watched
    node("event7", keyboard);
    FakeDevice* kbd = device("event7");
    kbd->send(EV_KEY, KEY_ENTER, 1);
    ASSERT_TRUE(test::wait_until([&] { return activity == 1; }));
    EXPECT_EQ(finish(),
              "No input devices found to monitor\n"
              "Monitoring input device: AT Translated Set 2 keyboard (keyboard)\n");
}

TEST_F(MonitorTest, ADeviceThatBecomesReadableLaterIsWatched) {
    readable("event1", false);
    node("event1", keyboard);
    node("event0", mouse);
    start();
    device("event0");
    // Allowed before the chmod below, so that an open set off by the permission change succeeds.
    readable("event1", true);
    ::chmod((dir / "event1").c_str(), 0600);  // the permission change udev makes
    // Value 2 is the kernel's autorepeat, so a key held down counts as activity too.
    device("event1")->send(EV_KEY, KEY_Z, 2);
    ASSERT_TRUE(test::wait_until([&] { return activity == 1; }));
    finish();
}

TEST(InputMonitorEnd, NoDeviceAndNoFolderEndsTheMonitor) {
    ::testing::internal::CaptureStdout();
    InputMonitor m("/nonexistent/input", [](const std::string&) -> std::unique_ptr<InputDevice> { return nullptr; },
                   [] {});
    // Runs on the test's own thread, so run() must return by itself here; no one calls stop().
    m.run();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "No input devices found to monitor\n");
}

// Under a thread limit the input thread cannot start with the daemon: it is
// tried again each second from the main loop until it starts, or idle would
// act while the user types.
TEST(InputThread, AThreadThatCannotStartIsTriedAgain) {
    test::fail_std_thread_starts(2);
    start_input_thread();
    // The first start used up one of the two arranged failures. The one left is used up by a retry
    // from the main loop, which has to be iterated for that to happen.
    EXPECT_EQ(test::pending_std_thread_failures(), 1);
    EXPECT_TRUE(test::iterate_until([] { return test::pending_std_thread_failures() == 0; }, std::chrono::seconds(5)));
    // The third start is made a second later; it runs (and watches /dev/input, if anything).
    test::iterate_for(std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace pellum::pm

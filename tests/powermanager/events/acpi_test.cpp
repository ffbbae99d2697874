// The ACPI listener reading a stand-in `acpi_listen`: which lines count,
// the configured action of each, the exact log, and a listener that goes on
// after a failing action.
#include <gtest/gtest.h>

#include <thread>

#include "PowerManager/events/acpi_listener.hpp"
#include "events_env.hpp"

namespace pellum::pm {
namespace {

using Calls = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

// The markers are matched as case-sensitive text anywhere in the line, and the power button is
// tested before the sleep button: "button/sleep PBTN 00000080" comes out as Pbtn. The lid needs
// both "button/lid" and "close", so opening it gives no event.
TEST(AcpiLines, WhichLinesAreButtonsAndLid) {
    using Event = std::optional<std::pair<std::string, std::string>>;
    // Each event is a name and a direction, the same pair handle_power_event takes. Buttons count
    // on release, the lid on press.
    const Event power{{"Pbtn", "release"}}, sleep{{"Sbtn", "release"}}, lid{{"Lid", "press"}};
    const std::vector<std::pair<std::string, Event>> cases{
        {"button/power PBTN 00000080 00000000", power},
        {"button/power LNXPWRBN:00 00000080 00000001", power},
        {"ibm/hotkey PBTN 00000080", power},                   // PBTN alone
        {"button/sleep SBTN 00000080 00000000", sleep},
        {"button/sleep PBTN 00000080", power},                 // both: the power button
        {"SBTN", sleep},
        {"button/lid LID close", lid},
        {"button/lid LID0 00000080 00000000 close", lid},
        {"button/lid LID open", std::nullopt},
        {"video/close LID", std::nullopt},                     // "close" without "button/lid"
        {"button/Power PBtn", std::nullopt},                   // letter case counts
        {"ac_adapter ACPI0003:00 00000080 00000000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, event] : cases) EXPECT_EQ(acpi_event_for_line(line), event) << line;
}

class Listener : public test::ActionsTest {
protected:

    void events(const std::string& lines) { stand_ins.answer("acpi_listen", lines); }
    Lines listen() {
        log.start();
        listen_acpi(daemon.ctx, actions);
        return log.lines();
    }
};

TEST_F(Listener, EachEventRunsItsConfiguredAction) {
    daemon.set("PowerButtonRelease", "PowerOff");
    daemon.set("SleepButtonRelease", "Lock");
    daemon.set("LidClosed", "Sleep");
    daemon.set("ShouldLockBeforeLidSleep", "false");
    // The spaces around the sleep button's line are there to be trimmed: the log below shows it
    // without them. The lid opening and the adapter line are logged as events but run nothing.
    events("button/power PBTN 00000080 00000000\n"
           "button/lid LID open\n"
           "  button/sleep SBTN 00000080 00000000  \n"
           "ac_adapter ACPI0003:00 00000080 00000001\n"
           "button/lid LID close\n");
    EXPECT_EQ(listen(), (Lines{"ACPI event: button/power PBTN 00000080 00000000",
                               "Button released: Pbtn",
                               "Action is: PowerOff",
                               "Shutting down the system...",
                               "ACPI event: button/lid LID open",
                               "ACPI event: button/sleep SBTN 00000080 00000000",
                               "Button released: Sbtn",
                               "Action is: Lock",
                               "Locking the screen...",
                               "ACPI event: ac_adapter ACPI0003:00 00000080 00000001",
                               "ACPI event: button/lid LID close",
                               "Button pressed: Lid",
                               "Action is: Sleep",
                               "System suspending..."}));
    // The one pellum-lock call belongs to the sleep button's Lock. With the lock setting false,
    // the lid's suspend has neither a locker nor a five-second wait before it.
    EXPECT_EQ(stand_ins.calls(), (Calls{{"acpi_listen"},
                                        {"systemctl", "poweroff"},
                                        {"pellum-lock"},
                                        {"systemctl", "suspend"}}));
    // After the suspend command has returned, the sleeping flag is down again while idle stays
    // paused.
    EXPECT_TRUE(daemon.idle_paused.load());
    EXPECT_FALSE(daemon.sleeping.load());
}

TEST_F(Listener, WithoutKeysThePowerButtonAsksAndLidAndSleepButtonSuspend) {
    events("button/power PBTN\nbutton/lid LID close\nbutton/sleep SBTN\n");
    Lines lines = listen();
    EXPECT_TRUE(test::in_order(lines, {"Action is: Ask", "System will go for the user response...",
                                       "Action is: Sleep", "System suspending...", "Action is: Sleep",
                                       "System suspending..."}));
    // The lock setting's fallback starts the locker five seconds ahead of each suspend.
    Calls calls = stand_ins.calls();
    // Calls are counted here instead of compared as one list, since the locker runs beside the
    // wait and its entry has no fixed place among the others.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::vector<std::string>{"sleep", "5"}), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::vector<std::string>{"systemctl", "suspend"}), 2);
    EXPECT_TRUE(stand_ins.wait_for_calls("pellum-lock", 2));
    // The question appears only as the main loop turns, so the test has to iterate it, for five
    // seconds at most, before counting dialogs.
    pellum::test::iterate_until([&] { return dialogs == 1; }, std::chrono::seconds(5));
    EXPECT_EQ(dialogs, 1);
}

TEST_F(Listener, TheLidLocksBeforeItsSuspendWhenSetTo) {
    for (const char* lock : {"true", "TRUE", "on", "1", "no", "0"}) {
        SCOPED_TRACE(lock);
        daemon.set("ShouldLockBeforeLidSleep", lock);
        // Emptied on each round, so that the calls compared below come from this value alone.
        pellum::test::write_text(stand_ins.path() + "/calls.log", "");
        events("button/lid LID close\n");
        listen();
        // True unless the value is a piece of "no0": "no" is found at 0 and "0" at 2, while "on",
        // "1", "true" and "TRUE" are not found and so expect a lock.
        bool locks = std::string("no0").find(lock) == std::string::npos;
        Calls calls = stand_ins.calls();
        if (locks) {
            // The locker is started without being waited for, so its entry may come late or
            // between the others. It is awaited first, then taken out, which leaves an order that
            // can be compared exactly.
            EXPECT_TRUE(stand_ins.wait_for_calls("pellum-lock"));
            calls = stand_ins.calls();
            std::erase(calls, std::vector<std::string>{"pellum-lock"});
            EXPECT_EQ(calls, (Calls{{"acpi_listen"}, {"sleep", "5"}, {"systemctl", "suspend"}}));
        } else {
            EXPECT_EQ(calls, (Calls{{"acpi_listen"}, {"systemctl", "suspend"}}));
        }
    }
}

TEST_F(Listener, AFailingActionNeverEndsTheListener) {
    // Keeps a pellum-lock installed on the machine from being found in place of the one removed
    // next.
    stand_ins.only_stand_ins();
    stand_ins.remove("pellum-lock");
    daemon.set("LidClosed", "Lock");
    daemon.set("SleepButtonRelease", "Sleep");
    // Not a boolean, so the sleep action fails after its first log line and before any suspend:
    // the only systemctl call left is the reboot.
    daemon.set("ShouldLockBeforeLidSleep", "sometimes");
    daemon.set("PowerButtonRelease", "Reboot");
    events("button/lid LID close\nbutton/sleep SBTN\nbutton/power PBTN\n");
    Lines lines = listen();
    EXPECT_TRUE(test::in_order(lines, {"Locking the screen...",
                                       "Action Lock failed: [Errno 2] No such file or directory: 'pellum-lock'",
                                       "System suspending...", "Action Sleep failed: Not a boolean: sometimes",
                                       "Restarting the system..."}));
    EXPECT_EQ(stand_ins.calls_of("systemctl"), (Calls{{"systemctl", "reboot"}}));
    // A sleep that failed halfway must not leave the daemon marked as sleeping.
    EXPECT_FALSE(daemon.sleeping.load());
}

TEST_F(Listener, LinesWaitWhileTheLockerRuns) {
    daemon.set("LidClosed", "Lock");
    daemon.set("PowerButtonRelease", "PowerOff");
    stand_ins.block("pellum-lock");
    events("button/lid LID close\nbutton/power PBTN\n");
    log.start();
    // On its own thread, because listen_acpi does not return while the locker is blocked.
    std::thread listener([&] { listen_acpi(daemon.ctx, actions); });
    ASSERT_TRUE(stand_ins.wait_for_calls("pellum-lock"));
    // Leaves time for a wrongly early poweroff to show up; without the pause the check below could
    // pass merely by being quick.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(stand_ins.calls_of("systemctl").empty());  // the power button waits its turn
    // Must come before the join, which would otherwise wait on a listener still held by the
    // locker.
    stand_ins.release("pellum-lock");
    listener.join();
    log.lines();
    EXPECT_EQ(stand_ins.calls_of("systemctl"), (Calls{{"systemctl", "poweroff"}}));
}

TEST_F(Listener, UnknownPairsAndActionsOnlyLog) {
    // Action names are case-sensitive: "sleep" is not "Sleep", so it is logged as unknown and no
    // command runs.
    daemon.set("LidClosed", "sleep");
    log.start();
    // Called directly, so no "ACPI event" line is logged. A lid release and a power button press
    // have no action, and their log stops after the first line.
    handle_power_event(daemon.ctx, actions, "Lid", "release");
    handle_power_event(daemon.ctx, actions, "Pbtn", "press");
    handle_power_event(daemon.ctx, actions, "Lid", "press");
    EXPECT_EQ(log.lines(), (Lines{"Button released: Lid", "Button pressed: Pbtn", "Button pressed: Lid",
                                  "Action is: sleep", "Unknown action: sleep"}));
    EXPECT_TRUE(stand_ins.calls().empty());
}

TEST_F(Listener, WithoutAcpiListenOnlyTheErrorIsWritten) {
    stand_ins.only_stand_ins();
    stand_ins.remove("acpi_listen");
    ::testing::internal::CaptureStderr();
    // A failed start returns normally and leaves the log empty; the error goes to stderr alone.
    EXPECT_TRUE(listen().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error starting acpi_listen: [Errno 2] No such file or directory: 'acpi_listen'\n");
}

// A line without an end is never gathered whole: past 64 KiB it is dropped
// with one line, and the event after it is handled.
TEST_F(Listener, AnEndlessLineIsDroppedAndTheNextEventHandled) {
    // An action that adds nothing to the log after its "Action is" line and needs no other
    // command.
    daemon.set("PowerButtonRelease", "Notify");
    // Two long lines on either side of the limit: 3000000 bytes of x are dropped, while exactly
    // 65536 bytes of y still pass as an event. Each printf begins with the newline that ends the
    // long line before it.
    stand_ins.script("acpi_listen",
                     "head -c 3000000 /dev/zero | tr '\\0' x\n"
                     "printf '\\nbutton/power PBTN 00000080 00000000\\n'\n"
                     "head -c 65536 /dev/zero | tr '\\0' y\n"
                     "printf '\\nbutton/power PBTN\\n'\n");
    EXPECT_EQ(listen(), (Lines{"ACPI event dropped: a line longer than 65536 bytes",
                               "ACPI event: button/power PBTN 00000080 00000000", "Button released: Pbtn",
                               "Action is: Notify", "ACPI event: " + std::string(65536, 'y'),
                               "ACPI event: button/power PBTN", "Button released: Pbtn", "Action is: Notify"}));
}

}  // namespace
}  // namespace pellum::pm

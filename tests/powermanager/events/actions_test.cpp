// The power actions against stand-ins for systemctl, pellum-lock and sleep:
// the commands each action runs, its log lines, the one-suspend-at-a-time
// rule, failures, and a main loop that goes on while the screen is locked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "PowerManager/events/power_actions.hpp"
#include "core/main_loop.hpp"
#include "events_env.hpp"
#include "harness/thread_faults.hpp"

namespace pellum::pm {
namespace {

using Calls = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;
using test::in_order;

class Actions : public test::ActionsTest {
protected:

    // Runs `fn` from inside a main-loop callback, as the idle and battery checks do.
    void on_main_loop(const std::function<void()>& fn) {
        // Turns true after `fn` has returned, so callers may check at once what `fn` did itself.
        // Work that `fn` handed to another thread can still be running then.
        bool ran = false;
        post_to_main([&] {
            fn();
            ran = true;
        });
        // A failed ASSERT here leaves only this helper; the calling test goes on with its next
        // line.
        ASSERT_TRUE(pellum::test::iterate_until([&] { return ran; }));
    }
};

// One row of the table for do_action: what is configured and what must be seen afterwards.
struct ActionCase {
    std::string action;
    std::string lock_setting;  // "" leaves ShouldLockBeforeLidSleep out
    Lines lines;
    Calls calls;  // in order, without the locker started in the background
    // Expected value of idle_paused after the action. For rows other than Lock it also decides,
    // together with lock_setting, whether a background locker must have been started.
    bool suspends;
};

TEST_F(Actions, EachConfiguredActionRunsItsCommands) {
    // Names are matched by exact case, so "sleep", a valid dialog choice, is unknown here. The
    // lock setting is not: "False" turns the locker off, and with it the five-second wait that
    // gives the locker time to come up. A missing setting counts as yes, hence the same commands
    // in the first two rows.
    const std::vector<ActionCase> cases{
        {"Sleep", "", {"System suspending..."}, {{"sleep", "5"}, {"systemctl", "suspend"}}, true},
        {"Sleep", "yes", {"System suspending..."}, {{"sleep", "5"}, {"systemctl", "suspend"}}, true},
        {"Sleep", "False", {"System suspending..."}, {{"systemctl", "suspend"}}, true},
        {"Lock", "", {"Locking the screen..."}, {{"pellum-lock"}}, false},
        {"PowerOff", "", {"Shutting down the system..."}, {{"systemctl", "poweroff"}}, false},
        {"Reboot", "", {"Restarting the system..."}, {{"systemctl", "reboot"}}, false},
        {"Notify", "", {}, {}, false},
        {"sleep", "", {"Unknown action: sleep"}, {}, false},
        {"", "", {"Unknown action: "}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " lock=" + c.lock_setting);
        // The rows share one daemon and one call log. Settings, the idle hold and the logged calls
        // are wiped each time, or the "yes" of the second row and the hold left by a suspend would
        // leak into the next ones.
        daemon.power.clear();
        if (!c.lock_setting.empty()) daemon.set("ShouldLockBeforeLidSleep", c.lock_setting);
        daemon.idle_paused = false;
        pellum::test::write_text(stand_ins.path() + "/calls.log", "");
        log.start();
        actions.do_action(c.action);
        EXPECT_EQ(log.lines(), c.lines);
        Calls calls = stand_ins.calls();
        // Before a suspend the locker starts in the background, so its place among the other calls
        // is not fixed. It is taken out and checked by presence alone, which leaves the rest in a
        // fixed order. For Lock the locker is the command itself, so the list is read again with
        // it in.
        bool locker = std::erase(calls, std::vector<std::string>{"pellum-lock"}) > 0;
        if (c.action != "Lock") EXPECT_EQ(locker, c.suspends && c.lock_setting != "False");
        else calls = stand_ins.calls();
        EXPECT_EQ(calls, c.calls);
        // A suspend that worked leaves idle checks on hold after it returns, while the sleeping
        // flag is already down again.
        EXPECT_EQ(daemon.idle_paused.load(), c.suspends);
        EXPECT_FALSE(daemon.sleeping.load());
    }
    EXPECT_EQ(dialogs, 0);
}

TEST_F(Actions, AskPostsTheDialogAndReturnsAtOnce) {
    log.start();
    actions.do_action("Ask");
    actions.do_action("Ask");
    EXPECT_EQ(log.lines(), (Lines{"System will go for the user response...", "System will go for the user response..."}));
    EXPECT_EQ(dialogs, 0);  // built on the main loop, not on the caller's thread
    // The result is not checked here because the next line compares the count, which also shows
    // how many dialogs came if the wait ran out.
    pellum::test::iterate_until([&] { return dialogs == 2; }, std::chrono::seconds(5));
    EXPECT_EQ(dialogs, 2);
    EXPECT_TRUE(stand_ins.calls().empty());
}

TEST_F(Actions, WhileASuspendRunsEveryActionIsSkipped) {
    daemon.set("ShouldLockBeforeLidSleep", "false");
    // Only the suspend waits, so an action that slipped through shows up at once.
    stand_ins.script("systemctl", "[ \"$1\" = suspend ] || exit 0\n"
                                  "while [ ! -e \"$dir/release-systemctl\" ]; do /usr/bin/sleep 0.02; done\n");
    std::thread lid([&] { actions.do_action("Sleep"); });
    ASSERT_TRUE(stand_ins.wait_for_calls("systemctl"));
    log.start();
    for (const char* a : {"PowerOff", "Sleep", "Lock", "Ask", "Notify", "bogus"}) actions.do_action(a);
    actions.execute_action("sleep");  // the dialog's delayed suspend too
    Lines lines = log.lines();
    // Six names through do_action plus one execute_action make seven lines. Even "bogus" gives the
    // skip line instead of "Unknown action", so the running suspend is checked before the name is
    // looked at.
    EXPECT_EQ(lines, Lines(7, "Sleep already triggered, skipping duplicate call."));
    stand_ins.release("systemctl");
    lid.join();
    // Read after the join, so it covers the whole suspend: none of the seven skipped calls left a
    // command behind.
    EXPECT_EQ(stand_ins.calls(), (Calls{{"systemctl", "suspend"}}));
    EXPECT_FALSE(daemon.sleeping.load());
    actions.do_action("PowerOff");  // after the suspend has returned
    EXPECT_EQ(stand_ins.calls_of("systemctl").back(), (std::vector<std::string>{"systemctl", "poweroff"}));
}

TEST_F(Actions, TheDialogsDelayedSuspendHoldsOffALidSuspend) {
    // Holds the dialog's suspend in its ten-second delay, before systemctl is reached. The claim
    // on the suspend must therefore be taken before the delay, not just around the systemctl call.
    stand_ins.block("sleep");
    daemon.set("ShouldLockBeforeLidSleep", "off");
    std::thread dialog([&] { actions.execute_action("sleep"); });
    ASSERT_TRUE(stand_ins.wait_for_calls("sleep"));
    log.start();
    actions.do_action("Sleep");  // the lid, meanwhile
    EXPECT_EQ(log.lines(), (Lines{"Sleep already triggered, skipping duplicate call."}));
    stand_ins.release("sleep");
    dialog.join();
    // The delay runs although the locker is off, unlike the five seconds of a configured Sleep,
    // which belong to the locker. A single systemctl entry shows that the lid's Sleep was dropped,
    // not queued.
    EXPECT_EQ(stand_ins.calls(), (Calls{{"sleep", "10"}, {"systemctl", "suspend"}}));
    EXPECT_FALSE(daemon.sleeping.load());
}

TEST_F(Actions, AFailedSuspendLeavesLaterActionsWorking) {
    stand_ins.only_stand_ins();
    stand_ins.remove("systemctl");
    // Each setting fails at a different point: in the shell that runs the delay and the suspend,
    // at the direct start of systemctl, and while the setting itself is read. All three must end
    // with both flags down, and each later round works only if the one before let go of its claim.
    for (const char* lock : {"true", "false", "maybe"}) {
        SCOPED_TRACE(lock);
        daemon.set("ShouldLockBeforeLidSleep", lock);
        log.start();
        actions.do_action("Sleep");
        Lines lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "System suspending...");
        // With the locker the shell reports the missing program; a lock
        // setting that is no boolean word fails before any command.
        std::string reason = std::string(lock) == "true"
                                 ? "Command failed: bash -c sleep 5; systemctl suspend (exit status 127)"
                             : std::string(lock) == "false"
                                 ? "Action Sleep failed: [Errno 2] No such file or directory: 'systemctl'"
                                 : "Action Sleep failed: Not a boolean: maybe";
        EXPECT_EQ(lines[1], reason);
        EXPECT_FALSE(daemon.sleeping.load());
        // No wake-up follows a failed suspend, so nothing else would lift the hold.
        EXPECT_FALSE(daemon.idle_paused.load());
    }
}

TEST_F(Actions, MissingLockerAndRefusedCommandsAreReported) {
    stand_ins.only_stand_ins();
    stand_ins.remove("pellum-lock");
    // Gives systemctl an exit status of 1, so it starts but refuses. That is logged as "Command
    // failed" with the command line, while a program that cannot be started at all is logged as
    // "Action ... failed" with the name the caller passed, hence both "Lock" and "lock" below.
    stand_ins.answer("systemctl", "", 1);
    log.start();
    actions.do_action("Lock");
    actions.execute_action("lock");
    actions.do_action("Reboot");
    actions.execute_action("shutdown");
    EXPECT_EQ(log.lines(), (Lines{"Locking the screen...",
                                  "Action Lock failed: [Errno 2] No such file or directory: 'pellum-lock'",
                                  "Locking the screen...",
                                  "Action lock failed: [Errno 2] No such file or directory: 'pellum-lock'",
                                  "Restarting the system...", "Command failed: systemctl reboot (exit status 1)",
                                  "Shutting down the system...",
                                  "Command failed: systemctl poweroff (exit status 1)"}));
}

TEST_F(Actions, EachDialogChoiceRunsItsCommands) {
    struct Choice {
        std::string action, lock;
        Lines lines;
        Calls calls;  // without the locker
        bool locker;
    };
    // The dialog has its own names, so "Sleep" and "poweroff" are not valid here. Its suspend also
    // says whether the locker is on, and waits ten seconds either way. The lock row lists no calls
    // because the locker is taken out before the comparison.
    const std::vector<Choice> choices{
        {"sleep", "", {"System suspending...", "Pellum-Lock enabled..."}, {{"sleep", "10"}, {"systemctl", "suspend"}}, true},
        {"sleep", "0", {"System suspending...", "Pellum-Lock disabled..."}, {{"sleep", "10"}, {"systemctl", "suspend"}}, false},
        {"lock", "", {"Locking the screen..."}, {}, true},
        {"shutdown", "", {"Shutting down the system..."}, {{"systemctl", "poweroff"}}, false},
        {"restart", "", {"Restarting the system..."}, {{"systemctl", "reboot"}}, false},
        {"Sleep", "", {"No valid action specified."}, {}, false},
        {"poweroff", "", {"No valid action specified."}, {}, false},
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(c.action + " lock=" + c.lock);
        daemon.power.clear();
        if (!c.lock.empty()) daemon.set("ShouldLockBeforeLidSleep", c.lock);
        daemon.idle_paused = false;
        pellum::test::write_text(stand_ins.path() + "/calls.log", "");
        log.start();
        actions.execute_action(c.action);
        EXPECT_EQ(log.lines(), c.lines);
        // The locker may still be starting when execute_action returns; reading the calls without
        // this wait could miss it.
        if (c.locker) {
            EXPECT_TRUE(stand_ins.wait_for_calls("pellum-lock"));
        }
        Calls calls = stand_ins.calls();
        EXPECT_EQ(std::erase(calls, std::vector<std::string>{"pellum-lock"}) > 0, c.locker);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(daemon.idle_paused.load(), c.action == "sleep");
        EXPECT_FALSE(daemon.sleeping.load());
    }
}

// While the locker runs, timers and D-Bus calls of the main loop go on.
TEST_F(Actions, TheMainLoopRunsOnWhileTheScreenIsLocked) {
    // Neither locker is released until both rounds are done, so in the second round the first one
    // is still running.
    stand_ins.block("pellum-lock");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "configured Lock" : "dialog's lock");
        on_main_loop([&] { round == 0 ? actions.do_action("Lock") : actions.execute_action("lock"); });
        // The call log is not emptied between rounds, so the count to wait for grows: one call in
        // the first round, two in the second.
        ASSERT_TRUE(stand_ins.wait_for_calls("pellum-lock", round + 1));
        int ticks = 0;
        // The callback returns true for ticks 1 and 2 and false for tick 3, at which point GLib
        // removes the source by itself.
        guint id = g_timeout_add(10, +[](gpointer t) -> gboolean { return ++*static_cast<int*>(t) < 3; }, &ticks);
        EXPECT_TRUE(pellum::test::iterate_until([&] { return ticks == 3; }, std::chrono::seconds(10)));
        // If the wait ran out the source is still alive and points at `ticks`, which is about to
        // go out of scope. After the third tick the id is already gone, so it must not be removed
        // again.
        if (ticks < 3) g_source_remove(id);
    }
    stand_ins.release("pellum-lock");
}

TEST_F(Actions, ASuspendFromTheMainLoopLeavesTheLoopFree) {
    stand_ins.block("sleep");  // the locker's five seconds
    on_main_loop([&] { actions.do_action("Sleep"); });
    ASSERT_TRUE(stand_ins.wait_for_calls("sleep"));
    EXPECT_TRUE(daemon.sleeping.load());
    bool ran = false;
    post_to_main([&] { ran = true; });
    EXPECT_TRUE(pellum::test::iterate_until([&] { return ran; }));
    stand_ins.release("sleep");
    EXPECT_TRUE(stand_ins.wait_for_calls("systemctl"));
    EXPECT_TRUE(pellum::test::iterate_until([&] { return !daemon.sleeping.load(); }));
}

// Every locker (the configured Lock, the dialog's, the one before a lid or
// idle suspend) leads a session of its own: no end of the daemon (a signal
// to its group, its terminal's hangup, its death) reaches it. The waited
// ones are still waited for.
TEST_F(Actions, EveryLockerRunsInASessionOfItsOwn) {
    // Each locker writes its process id and stays alive until released, because getsid can only
    // answer for a process that still exists. The check on the directory ends the script if the
    // test goes away without a release.
    stand_ins.script("pellum-lock", "echo $$ >>\"$dir/lockers\"\n"
                                    "while [ ! -e \"$dir/release-pellum-lock\" ] && [ -d \"$dir\" ]; do /usr/bin/sleep 0.02; done\n");
    stand_ins.answer("sleep", "");
    // The configured Lock waits for its locker, which here ends only on release, so on the test
    // thread it would never come back. Through the main loop it returns at once. The two suspends
    // can be called directly because they leave their locker in the background.
    const std::vector<std::function<void()>> starts{
        [&] { on_main_loop([&] { actions.do_action("Lock"); }); },
        [&] { on_main_loop([&] { actions.execute_action("lock"); }); },
        [&] { actions.do_action("Sleep"); },
        [&] { actions.execute_action("sleep"); },
    };
    auto lockers = [&] { return pellum::test::read_text(stand_ins.path() + "/lockers"); };
    for (size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE("locker " + std::to_string(i));
        starts[i]();
        // Waits for line i + 1, counted by newlines, so a process id is complete before it is read
        // and each start is tied to its own locker.
        ASSERT_TRUE(pellum::test::iterate_until(
            [&] { const std::string l = lockers(); return std::count(l.begin(), l.end(), '\n') > static_cast<long>(i); }));
    }
    std::istringstream pids(lockers());
    int n = 0;
    // A process leads its session exactly when its session id equals its own process id.
    for (pid_t pid; pids >> pid; ++n) EXPECT_EQ(::getsid(pid), pid) << "locker " << n;
    EXPECT_EQ(n, 4);
    stand_ins.release("pellum-lock");
    EXPECT_TRUE(pellum::test::iterate_until([&] { return !daemon.sleeping.load(); }));
}

// A worker that cannot start (a thread limit) leaves nothing held: the next
// suspend runs, and the screen is locked all the same.
TEST_F(Actions, AWorkerThatCannotStartLeavesTheNextActionWorking) {
    daemon.set("ShouldLockBeforeLidSleep", "false");
    for (const char* action : {"Sleep", "sleep"}) {
        SCOPED_TRACE(action);
        pellum::test::write_text(stand_ins.path() + "/calls.log", "");
        // Makes the next std::thread start fail. The pending count of 0 checked below proves the
        // action really tried to start one and met the failure.
        pellum::test::fail_std_thread_starts(1);
        on_main_loop([&] { std::string(action) == "Sleep" ? actions.do_action(action) : actions.execute_action(action); });
        EXPECT_EQ(pellum::test::pending_std_thread_failures(), 0);
        EXPECT_FALSE(daemon.sleeping.load());
        EXPECT_FALSE(daemon.idle_paused.load());
        // The same action again, now with threads working. Had the failed start kept the claim,
        // this call would be skipped and systemctl never run.
        on_main_loop([&] { std::string(action) == "Sleep" ? actions.do_action(action) : actions.execute_action(action); });
        EXPECT_TRUE(stand_ins.wait_for_calls("systemctl"));
        EXPECT_TRUE(pellum::test::iterate_until([&] { return !daemon.sleeping.load(); }));
    }
    pellum::test::write_text(stand_ins.path() + "/calls.log", "");
    pellum::test::fail_std_thread_starts(1);
    // A lock is not given up like a suspend: with no worker to be had, the locker must still be
    // started.
    on_main_loop([&] { actions.do_action("Lock"); });
    EXPECT_TRUE(stand_ins.wait_for_calls("pellum-lock"));
}

// Many takers at the same instant, round after round: one suspend each
// round. The winner's command waits until every other taker has returned,
// so none can come after it has ended.
TEST_F(Actions, OfManySimultaneousSuspendsExactlyOneRuns) {
    daemon.set("ShouldLockBeforeLidSleep", "false");
    stand_ins.block("systemctl");
    constexpr int rounds = 20, takers = 16;
    log.start();
    for (int r = 0; r < rounds; ++r) {
        // The release file of the round before would let this round's winner through at once, and
        // a late taker could then start a second suspend.
        std::filesystem::remove(stand_ins.path() + "/release-systemctl");
        std::atomic<int> ready{0}, returned{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < takers; ++t)
            threads.emplace_back([&] {
                // Each taker reports in and spins until `go`, so thread start-up times do not
                // spread out the calls.
                ++ready;
                while (!go.load()) {
                }
                actions.do_action("Sleep");
                ++returned;
            });
        while (ready.load() < takers) {
        }
        go = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Waits for the 15 losers of 16 takers. If two takers won, both would block and this count
        // would stay short, so the deadline lets the round end and the totals below fail instead
        // of hanging.
        while (returned.load() < takers - 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stand_ins.release("systemctl");
        // The takers use this round's counters by reference, so they must be joined before the
        // round's scope ends.
        for (auto& t : threads) t.join();
    }
    const Lines lines = log.lines();
    // 20 rounds of 16 takers make 320 calls: 20 start a suspend and 300 are skipped.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "System suspending..."), rounds);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Sleep already triggered, skipping duplicate call."),
              rounds * (takers - 1));
    EXPECT_EQ(stand_ins.calls_of("systemctl").size(), static_cast<size_t>(rounds));
}

}  // namespace
}  // namespace pellum::pm

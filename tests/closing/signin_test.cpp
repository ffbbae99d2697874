// The cloud sign-in: the program started and watched, the check once the
// wizard has the focus back, and the reading of the client's settings file.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include <sys/stat.h>

#include <gtkmm/stack.h>

#include "closing_env.hpp"
#include "pages/closing/orbisk_login.hpp"

using closingtest::ClosingEnv;
using closingtest::output_of;
using pellum::test::iterate_until;
using pellum::test::write_text;
namespace fs = std::filesystem;

namespace {

bool alive(int pid) { return ::kill(pid, 0) == 0; }

// Signs in with the stand-in and brings the focus back; returns the log.
std::vector<std::string> sign_in_and_return(ClosingEnv& env, int* pid = nullptr) {
    // ASSERT needs a function returning void, so the steps sit in the lambda; a failed one leaves
    // the lambda, and the lines captured so far are still returned.
    return output_of([&] {
        env.pages->stack.set_visible_child("orbisk");
        env.click("oobe.orbisk.signin");
        ASSERT_EQ(env.page(), "orbisk_wait");
        ASSERT_TRUE(env.closing().orbisk_process);
        // Must be read now: the handle is gone once the check is over, while the tests still ask
        // about the process.
        if (pid) *pid = env.closing().orbisk_process->pid();
        // The stand-in takes the focus, then the user comes back.
        env.focus(false);
        env.focus(true);
        // The limit covers the one second wait as well as the ending of the program and the check.
        ASSERT_TRUE(iterate_until([&] { return env.page() != "orbisk_wait"; }, std::chrono::seconds(15)));
    });
}

// The lines common to each sign-in where the focus comes back and stays; the outcome's own lines
// are added by with().
const std::vector<std::string> kStopLines = {
    "Launched Orbisk integration", "Focus returned to OOBE, waiting 1 second...",
    "Still focused on OOBE after 1 second, killing Orbisk process...", "Killed Orbisk integration process"};

// Takes the list by value, so the shared constant is not changed.
std::vector<std::string> with(std::vector<std::string> lines, std::initializer_list<std::string> more) {
    lines.insert(lines.end(), more);
    return lines;
}

}  // namespace

TEST(OrbiskSignIn, SignedInLeadsToKdeAndTheProgramIsEnded) {
    ClosingEnv env;
    env.orbisk_standin("alice@orbisk");
    env.start();
    int pid = -1;
    auto out = sign_in_and_return(env, &pid);
    EXPECT_EQ(out, with(kStopLines, {"Found Orbisk user: alice@orbisk", "User logged in to Orbisk"}));
    EXPECT_EQ(env.page(), "kde");
    EXPECT_EQ(env.calls_of("killall"), (std::vector<std::vector<std::string>>{{"killall", ORBISK_PROGRAM}}));
    // Signal 0 only asks whether the process exists. An ended child that has not been waited for
    // still exists, so false here also means that it was reaped.
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(env.closing().orbisk_process);
    EXPECT_FALSE(env.closing().focus_handler_id);
    // The watch has ended: later focus changes arm nothing.
    out = output_of([&] {
        env.focus(false);
        env.focus(true);
        // 1300 ms is longer than the one second delay, so a check armed by mistake would print
        // within it.
        pellum::test::iterate_for(std::chrono::milliseconds(1300));
    });
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(env.page(), "kde");
}

TEST(OrbiskSignIn, NotSignedInGoesBackToTheSignInPage) {
    ClosingEnv env;
    env.orbisk_standin("");
    env.start();
    int pid = -1;
    auto out = sign_in_and_return(env, &pid);
    EXPECT_EQ(out, with(kStopLines, {"User did not log in to Orbisk"}));
    EXPECT_EQ(env.page(), "orbisk");
    EXPECT_FALSE(alive(pid));
    // From there a new sign-in, Skip and Back all work.
    env.click("oobe.btn.back");
    // Back works as before, so the failed sign-in has left the page usable.
    EXPECT_EQ(env.page(), "privacy");
}

TEST(OrbiskSignIn, LeavingAgainBeforeTheCheckKeepsWaiting) {
    ClosingEnv env;
    env.orbisk_standin("bob");
    env.start();
    env.pages->stack.set_visible_child("orbisk");
    env.click("oobe.orbisk.signin");
    // Taken straight after the click, while the program runs and the handle is set.
    const int pid = env.closing().orbisk_process->pid();
    auto out = output_of([&] {
        env.focus(false);
        env.focus(true);
        env.focus(false);  // back to the sign-in window before the second is up
        // The page does not change in this case, so the end of the timer is what can be waited
        // for.
        ASSERT_TRUE(iterate_until([&] { return !env.closing().focus_timeout_id.connected(); }));
    });
    EXPECT_EQ(out, (std::vector<std::string>{"Focus returned to OOBE, waiting 1 second...",
                                             "Window lost focus again, not checking Orbisk"}));
    EXPECT_EQ(env.page(), "orbisk_wait");
    EXPECT_TRUE(alive(pid));
    // The watch outlives a check that was called off; otherwise the next return of the focus would
    // go unseen and the wait page would never end.
    EXPECT_TRUE(env.closing().focus_handler_id);
    EXPECT_TRUE(env.calls_of("killall").empty());
    // The next return checks.
    out = output_of([&] {
        // The window is already without the focus, so one focus(true) counts as a return.
        env.focus(true);
        ASSERT_TRUE(iterate_until([&] { return env.page() != "orbisk_wait"; }));
    });
    EXPECT_EQ(env.page(), "kde");
    EXPECT_FALSE(alive(pid));
}

TEST(OrbiskSignIn, ReturnsInQuickSuccessionMakeOneCheck) {
    ClosingEnv env;
    env.orbisk_standin("");
    env.start();
    env.pages->stack.set_visible_child("orbisk");
    env.click("oobe.orbisk.signin");
    auto out = output_of([&] {
        for (int i = 0; i < 3; ++i) {
            env.focus(false);
            env.focus(true);
        }
        ASSERT_TRUE(iterate_until([&] { return env.page() != "orbisk_wait"; }));
        pellum::test::iterate_for(std::chrono::milliseconds(1300));
    });
    // Three returns print three waiting lines, but a single check and a single killall follow. The
    // extra 1300 ms above would bring out a second timer left over from an earlier return.
    EXPECT_EQ(std::count(out.begin(), out.end(), "Focus returned to OOBE, waiting 1 second..."), 3);
    EXPECT_EQ(std::count(out.begin(), out.end(), "User did not log in to Orbisk"), 1);
    EXPECT_EQ(env.calls_of("killall").size(), 1u);
}

TEST(OrbiskSignIn, ASecondSignInLeavesOneFocusWatch) {
    ClosingEnv env;
    env.orbisk_standin("");
    env.start();
    sign_in_and_return(env);
    ASSERT_EQ(env.page(), "orbisk");
    // Two starts in a row (the first never checked): one watch, one check.
    env.click("oobe.orbisk.signin");
    // Leaves the wait page by hand, so the first start's focus watch is still connected when the
    // second sign-in begins.
    env.pages->stack.set_visible_child("orbisk");
    env.click("oobe.orbisk.signin");
    auto out = output_of([&] {
        env.focus(false);
        env.focus(true);
        ASSERT_TRUE(iterate_until([&] { return env.page() != "orbisk_wait"; }));
        pellum::test::iterate_for(std::chrono::milliseconds(1300));
    });
    // Two handlers would each print this line for the one return; a count of 1 shows that the
    // second start replaced the first watch.
    EXPECT_EQ(std::count(out.begin(), out.end(), "Focus returned to OOBE, waiting 1 second..."), 1);
    EXPECT_EQ(std::count(out.begin(), out.end(), "User did not log in to Orbisk"), 1);
}

TEST(OrbiskSignIn, AMissingProgramGoesBackWithoutAWatch) {
    ClosingEnv env;
    env.start();
    env.pages->stack.set_visible_child("orbisk");
    auto out = output_of([&] { env.click("oobe.orbisk.signin"); });
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("Error launching Orbisk: ", 0), 0u) << out[0];
    EXPECT_EQ(env.page(), "orbisk");
    // A watch left behind here would run a check at the next focus change, though no sign-in is
    // under way.
    EXPECT_FALSE(env.closing().focus_handler_id);
    EXPECT_FALSE(env.closing().orbisk_process);
}

TEST(OrbiskSignIn, AKillallThatCannotRunIsReportedAndTheCheckGoesOn) {
    ClosingEnv env;
    env.orbisk_standin("carol");
    env.start();
    // Removed after the start, so that just the killing step fails; the settings are still read
    // and carol is found.
    env.lang.stubs.remove("killall");
    int pid = -1;
    auto out = sign_in_and_return(env, &pid);
    EXPECT_EQ(out, (std::vector<std::string>{
                       "Launched Orbisk integration", "Focus returned to OOBE, waiting 1 second...",
                       "Still focused on OOBE after 1 second, killing Orbisk process...",
                       "Error killing Orbisk process: [Errno 2] No such file or directory: 'killall'",
                       "Found Orbisk user: carol", "User logged in to Orbisk"}));
    EXPECT_EQ(env.page(), "kde");
    // Still running: it is no longer ours to wait for.
    EXPECT_FALSE(env.closing().orbisk_process);
    ::kill(pid, SIGTERM);
}

// A program that ends while the focus never left the wizard (it fails at
// start, or is closed at once) still leads on: the check runs at once,
// without the focus test and without killall, and the focus watch goes.
TEST(OrbiskSignIn, AProgramThatEndsWithoutTheFocusLeavingIsCheckedAtOnce) {
    struct Case {
        const char* name;
        std::string program;  // the stand-in's script
        const char* page;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"fails at start", "echo 'cannot open display' >&2\nexit 1\n", "orbisk",
         {"Launched Orbisk integration", "User did not log in to Orbisk"}},
        {"signs in and ends",
         "printf '[Accounts]\\nwebflow_user = gus\\n' >\"$HOME/.config/Orbisk/Orbisk.cfg\"\n",
         "kde", {"Launched Orbisk integration", "Found Orbisk user: gus", "User logged in to Orbisk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClosingEnv env;
        env.lang.stubs.script(ORBISK_PROGRAM, c.program);
        fs::create_directories(env.lang.home / ".config/Orbisk");
        env.start();
        env.pages->stack.set_visible_child("orbisk");
        auto out = output_of([&] {
            env.click("oobe.orbisk.signin");
            // No focus change comes before this point, so only the program's end can move the page
            // on.
            ASSERT_TRUE(iterate_until([&] { return env.page() != "orbisk_wait"; }, std::chrono::seconds(10)));
            // The watch has ended: a later return of the focus arms nothing.
            env.focus(false);
            env.focus(true);
            pellum::test::iterate_for(std::chrono::milliseconds(1300));
        });
        // The whole list is compared: a "Focus returned" or "Still focused" line would mean that
        // the watch was still active or that the wrong path ran.
        EXPECT_EQ(out, c.lines);
        EXPECT_EQ(env.page(), c.page);
        EXPECT_TRUE(env.calls_of("killall").empty());
        EXPECT_FALSE(env.closing().orbisk_process);
        EXPECT_FALSE(env.closing().focus_handler_id);
    }
}

// The focus came back and its check is pending when the program ends: the
// end checks at once, and the pending check never runs.
TEST(OrbiskSignIn, AnEndWhileTheFocusCheckWaitsChecksOnce) {
    ClosingEnv env;
    env.lang.stubs.script(ORBISK_PROGRAM, "while [ ! -e \"$PELLUM_STUB_DIR/end\" ]; do sleep 0.05; done\n");
    env.start();
    env.pages->stack.set_visible_child("orbisk");
    auto out = output_of([&] {
        env.click("oobe.orbisk.signin");
        env.focus(false);
        env.focus(true);
        // Written once the focus check is armed. The program sees it within a fraction of a
        // second, well before the one second timer is due.
        write_text(env.lang.stubs.path() + "/end", "");
        ASSERT_TRUE(iterate_until([&] { return env.page() != "orbisk_wait"; }));
        // Runs past the moment at which the timer would have fired, so a second check would show
        // up in the output.
        pellum::test::iterate_for(std::chrono::milliseconds(1500));
    });
    EXPECT_EQ(out, (std::vector<std::string>{"Launched Orbisk integration", "Focus returned to OOBE, waiting 1 second...",
                                             "User did not log in to Orbisk"}));
    EXPECT_EQ(env.page(), "orbisk");
    EXPECT_TRUE(env.calls_of("killall").empty());
    // The end has to cancel the timer as well as the watch, since a late check would act on a page
    // that the user may have left.
    EXPECT_FALSE(env.closing().focus_timeout_id.connected());
    EXPECT_FALSE(env.closing().focus_handler_id);
}

TEST(OrbiskLogin, TheClientsSettingsFile) {
    // The log column holds beginnings of lines, because the error texts go on with details that
    // the test leaves open.
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        bool signed_in;
        std::vector<std::string> log;
    } cases[] = {
        {"no file", nullptr, false, {}},
        {"empty file", "", false, {}},
        {"no Accounts", "[General]\nwebflow_user = x\n", false, {}},
        {"section name in other case", "[accounts]\nwebflow_user = x\n", false, {}},
        {"key with a prefix", "[Accounts]\n0\\webflow_user = dana\n", true, {"Found Orbisk user: dana"}},
        {"key in capitals", "[Accounts]\nWEBFLOW_USER = Eve Doe\n", true, {"Found Orbisk user: Eve Doe"}},
        {"blank then a name", "[Accounts]\n0\\webflow_user =   \n1\\webflow_user = fay\n", true,
         {"Found Orbisk user: fay"}},
        {"only blank values", "[Accounts]\nwebflow_user =\n", false, {}},
        {"other keys only", "[Accounts]\n0\\webflow_url = https://x\n", false, {}},
        {"entry before a header", "webflow_user = x\n[Accounts]\n", false, {"Error checking Orbisk config: "}},
        {"not UTF-8", "[Accounts]\nwebflow_user = \xff\xfe\n", false, {"Error checking Orbisk config: "}},
    };
    // The section name is matched with case and the key without. A key such as 0\webflow_user
    // counts too, and a blank value is passed over: with 0 blank and 1 set to fay, fay is found.
    // Text that cannot be parsed or decoded gives one error line and no account.
    for (const Case& c : cases) {
        pellum::test::TempHome home;
        if (c.text) {
            fs::create_directories(home / ".config/Orbisk");
            write_text(home / ".config/Orbisk/Orbisk.cfg", c.text);
        }
        bool result = false;
        auto out = output_of([&] { result = check_orbisk_login(); });
        EXPECT_EQ(result, c.signed_in) << c.name;
        // Stops here on a different count, as the loop below uses the same index for both lists.
        ASSERT_EQ(out.size(), c.log.size()) << c.name;
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].rfind(c.log[i], 0), 0u) << c.name << ": " << out[i];
        if (c.text) {
            // The file belongs to the client, so the check must leave it byte for byte as it was.
            EXPECT_EQ(pellum::test::read_text(home / ".config/Orbisk/Orbisk.cfg"), c.text) << c.name;
        }
    }
}

// What stands where the file should be but is no file to read counts as no
// account at once; only a file too large for settings says so, in one short line.
TEST(OrbiskLogin, NoRegularFileOrOneTooLargeIsNoAccount) {
    // The closing # opens a comment line, so the padding that follows can be of any length without
    // changing the settings.
    const std::string head = "[Accounts]\nwebflow_user = zed\n#";
    // Gives exactly size bytes. The head has 31, so for 1 MiB, 1048576, there are 1048544 x's and
    // one newline. A size below 32 would wrap around in the unsigned subtraction.
    auto padded = [&](size_t size) { return head + std::string(size - head.size() - 1, 'x') + "\n"; };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool signed_in;
        std::vector<std::string> log;  // prefixes
    };
    // The limit includes 1 MiB itself: 1048576 bytes are read and zed is found, 1048577 are
    // refused with an error line. Opening a FIFO to read normally blocks until a writer comes, so
    // for those rows it also counts that the check returns at all.
    const std::vector<Case> cases = {
        {"a folder", [](const std::string& p) { fs::create_directory(p); }, false, {}},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false, {}},
        {"a link to a FIFO",
         [](const std::string& p) {
             // The link points to a FIFO beside it, so the kind of file has to be judged by the
             // link's target.
             ASSERT_EQ(::mkfifo((p + ".fifo").c_str(), 0600), 0);
             fs::create_symlink(p + ".fifo", p);
         },
         false, {}},
        {"just 1 MiB", [&](const std::string& p) { write_text(p, padded(1 << 20)); }, true, {"Found Orbisk user: zed"}},
        {"one byte more", [&](const std::string& p) { write_text(p, padded((1 << 20) + 1)); }, false,
         {"Error checking Orbisk config: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pellum::test::TempHome home;
        fs::create_directories(home / ".config/Orbisk");
        // Runs after the parent folder is made, as each maker creates only the last part of the
        // path.
        c.make(home / ".config/Orbisk/Orbisk.cfg");
        // Starts as the opposite of what is expected, so a check that never sets it cannot pass by
        // chance.
        bool result = !c.signed_in;
        auto out = output_of([&] { result = check_orbisk_login(); });
        EXPECT_EQ(result, c.signed_in);
        ASSERT_EQ(out.size(), c.log.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].rfind(c.log[i], 0), 0u) << out[i].substr(0, 200);
            // The refused file holds over a million characters; the bound makes sure that its
            // content does not end up in the message.
            EXPECT_LT(out[i].size(), 300u);
        }
    }
}

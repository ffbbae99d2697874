// The media and full-screen probes against peers on a private session bus.
#include <gtest/gtest.h>

#include <giomm/init.h>

#include <algorithm>

#include "core/process.hpp"
#include "dbus_util.hpp"
#include "inhibitions.hpp"
#include "media_probe.hpp"
#include "pm_state.hpp"
#include "pm_test_support.hpp"

namespace pellum::pm {
namespace {

using test::DbusMock;
using test::gdbus;

// DbusMock waits for the name, so the service is there when the property is added. The status
// travels as a variant in GVariant text, "<'Paused'>". Keep the returned object, since the service
// ends with it.
DbusMock player(const std::string& name, const std::optional<std::string>& status) {
    DbusMock m = DbusMock::object(name, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player");
    if (status)
        gdbus({"call", "--session", "-d", name, "-o", "/org/mpris/MediaPlayer2", "-m",
               "org.freedesktop.DBus.Mock.AddProperty", "org.mpris.MediaPlayer2.Player", "PlaybackStatus",
               "<'" + *status + "'>"});
    return m;
}

class ProbeTest : public ::testing::Test {
protected:
    std::unique_ptr<test::PrivateBuses> buses;
    test::StubDir stubs;
    void SetUp() override {
        // Comes first because it exports the bus addresses that later connections and child
        // processes read.
        buses = std::make_unique<test::PrivateBuses>();
        Gio::init();
        state().reset();
        stubs.answer("wf-info", "fullscreen: false\n", 0);
    }
    std::string media_output(bool expected) {
        ::testing::internal::CaptureStdout();
        // EXPECT goes on after a mismatch, so the capture is still closed; gtest allows only one
        // at a time.
        EXPECT_EQ(is_media_playing(), expected);
        return ::testing::internal::GetCapturedStdout();
    }
};

// The name watch asks the bus daemon only for the owners of the players'
// and the compositor's names: other clients' comings and goings (20 a second
// on a busy desktop) never reach the daemon. A player that comes later is
// still seen.
TEST_F(ProbeTest, TheNameWatchHearsOnlyTheNamesItFollows) {
    auto early = player("org.mpris.MediaPlayer2.early", "Paused");
    EXPECT_EQ(media_output(false), "");
    const std::string me = g_dbus_connection_get_unique_name(session_bus()->gobj());
    const std::string rules = gdbus({"call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
                                     "-m", "org.freedesktop.DBus.Debug.Stats.GetAllMatchRules"});
    // The reply maps each connection to its rules, as in "':1.5': [...]". With both quotes in the
    // search, ':1.5' cannot match ':1.50'.
    const size_t at = rules.find("'" + me + "': [");
    ASSERT_NE(at, std::string::npos) << rules;
    const std::string mine = rules.substr(at, rules.find(']', at) - at);
    int name_rules = 0;
    for (size_t pos = mine.find("NameOwnerChanged"); pos != std::string::npos;
         pos = mine.find("NameOwnerChanged", pos + 1)) {
        ++name_rules;
        // Rules contain single quotes, so gdbus prints them in double quotes and the next one ends
        // this rule. Without that limit a following rule's arg0namespace could satisfy the check.
        const size_t end = mine.find('"', pos);
        EXPECT_NE(mine.substr(pos, end - pos).find("arg0namespace="), std::string::npos) << mine;
    }
    EXPECT_EQ(name_rules, 2) << mine;
    EXPECT_NE(mine.find("arg0namespace='org.mpris.MediaPlayer2'"), std::string::npos) << mine;
    EXPECT_NE(mine.find("arg0namespace='org.wayfire'"), std::string::npos) << mine;
    auto later = player("org.mpris.MediaPlayer2.later", "Playing");
    // Waits for the new name to be listed, so the probe below does not depend on how fast the news
    // arrives.
    EXPECT_TRUE(test::iterate_until([&] {
        const auto names = session_names();
        return std::find(names.begin(), names.end(), "org.mpris.MediaPlayer2.later") != names.end();
    }));
    EXPECT_EQ(media_output(true), "");
}

TEST_F(ProbeTest, NoPlayerMeansNoMediaAndNothingPrinted) { EXPECT_EQ(media_output(false), ""); }

TEST_F(ProbeTest, OnePlayingPlayerBesidePausedAndBrokenOnes) {
    auto paused = player("org.mpris.MediaPlayer2.paused", "Paused");
    auto broken = player("org.mpris.MediaPlayer2.broken", std::nullopt);  // its Get fails
    auto playing = player("org.mpris.MediaPlayer2.vlc", "Playing");
    EXPECT_EQ(media_output(true), "");
    // A real MPRIS client reads the same status from it.
    RunResult r = run({"playerctl", "-p", "vlc", "status"});
    EXPECT_EQ(r.out, "Playing\n") << r.err;
}

TEST_F(ProbeTest, OnlyTheExactStatusUnderAPlayerNameCounts) {
    // Three near misses: a lower-case status, the bare prefix with no player part after it, and a
    // similar name under another root.
    auto lower = player("org.mpris.MediaPlayer2.lower", "playing");
    auto prefix_only = player("org.mpris.MediaPlayer2", "Playing");
    auto other = player("org.example.MediaPlayer2.x", "Playing");
    EXPECT_EQ(media_output(false), "");
}

// The dead address stays in the environment until the next SetUp() overwrites it with that of new
// buses.
TEST_F(ProbeTest, WithoutASessionBusTheProbePrintsItsErrorAndAnswersFalse) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    const std::string out = media_output(false);
    EXPECT_EQ(out.rfind("Error checking media playback: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

// Runs pellum-wf-fullscreen for as long as this object lives. The constructor waits for the
// program's ready line, so a test can query it at once; proc is declared after dir and so is
// stopped first.
struct Compositor {
    Compositor(const std::vector<std::string>& args) {
        std::vector<std::string> argv{test::build_dir() + "/platform/bin/pellum-wf-fullscreen"};
        argv.insert(argv.end(), args.begin(), args.end());
        proc = std::make_unique<test::Background>(argv, dir / "out", dir / "err");
        EXPECT_TRUE(test::wait_until([&] { return test::read_text(dir / "out") == "ready\n"; }));
    }
    test::TempDir dir;
    std::unique_ptr<test::Background> proc;
};

TEST_F(ProbeTest, TheCompositorsAnswerDecidesAndTheCommandIsNotRun) {
    Compositor wayfire({"--name", "org.wayfire.Compositor"});
    EXPECT_FALSE(is_fullscreen_app_running());
    gdbus({"call", "--session", "-d", "org.wayfire.Compositor", "-o", "/org/wayfire/fullscreen", "-m",
           "org.wayfire.Fullscreen.SetFullscreen", "true"});
    EXPECT_TRUE(is_fullscreen_app_running());
    // The stub would say false too, so the first answer alone does not show who gave it; the empty
    // call list does.
    EXPECT_TRUE(stubs.calls_of("wf-info").empty());
}

TEST_F(ProbeTest, ANameWithoutTheObjectIsPassedOver) {
    auto not_it = DbusMock::object("org.wf.Other", "/org/other", "org.wf.Other");
    Compositor second({"--name", "com.example.WF.Second", "--fullscreen"});
    // The wf-info stub says false, so true can only come from the second name, after the first was
    // tried or skipped.
    EXPECT_TRUE(is_fullscreen_app_running());
}

TEST_F(ProbeTest, WithoutACompositorTheCommandAnswers) {
    struct Case {
        std::string out;
        int rc;
        bool shown;
    };
    // The middle case shows that a failing exit code outweighs a matching text.
    for (const Case& c : std::initializer_list<Case>{{"fullscreen: TRUE\n", 0, true},
                                                     {"fullscreen: TRUE\n", 1, false},
                                                     {"fullscreen: false\n", 0, false}}) {
        stubs.answer("wf-info", c.out, c.rc);
        EXPECT_EQ(is_fullscreen_app_running(), c.shown) << c.out << c.rc;
    }
    EXPECT_EQ(stubs.calls_of("wf-info").back(), (std::vector<std::string>{"wf-info", "--fullscreen"}));
    stubs.remove("wf-info");
    // Copied, because setenv may invalidate the pointer getenv gave. PATH is cut to the stub
    // folder so that an installed wf-info cannot step in, and EXPECT lets the test go on to
    // restore it.
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", stubs.path().c_str(), 1);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(is_fullscreen_app_running());
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(ProbeTest, PlayingMediaHoldsIdleBackAndTheFullScreenQueryIsStillMade) {
    auto playing = player("org.mpris.MediaPlayer2.vlc", "Playing");
    // Both probes are arguments, so both run before check_inhibitions() sees either answer; hence
    // the one wf-info call below.
    EXPECT_TRUE(check_inhibitions(is_media_playing(), is_fullscreen_app_running()));
    EXPECT_TRUE(state().is_inhibited);
    EXPECT_EQ(stubs.calls_of("wf-info").size(), 1u);
}

TEST_F(ProbeTest, AHoldWhileDimmedRestoresTheScreen) {
    Compositor wayfire({"--fullscreen"});
    // This -G reports 24.00 whatever was set before, so the recorded -S calls are the evidence of
    // the restore.
    stubs.script("light", "[ \"$1\" = -G ] && echo 24.00\nexit 0\n");
    state().is_screen_dimmed = true;
    state().set_original_brightness(80.0);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(check_inhibitions(is_media_playing(), is_fullscreen_app_running()));
    // wait_until() only sleeps between looks and runs no main loop, so the flag has to be cleared
    // by the call above or by another thread.
    ASSERT_TRUE(test::wait_until([] { return !state().is_screen_dimmed; }));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Smoothly restoring screen brightness\n");
    auto calls = stubs.calls_of("light");
    std::erase(calls, std::vector<std::string>{"light", "-G"});  // the read-backs and checks
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"light", "-S", "80.0"}));
}

TEST_F(ProbeTest, NoHoldLeavesADimmedScreenAlone) {
    // The stub records its calls, so the empty list below rules out even a brightness query with
    // -G.
    stubs.answer("light", "24.00\n", 0);
    state().is_screen_dimmed = true;
    state().set_original_brightness(80.0);
    EXPECT_FALSE(check_inhibitions(is_media_playing(), is_fullscreen_app_running()));
    EXPECT_FALSE(state().is_inhibited);
    EXPECT_TRUE(stubs.calls_of("light").empty());
}

}  // namespace
}  // namespace pellum::pm

// A worker that cannot start (a thread limit) costs that one refresh,
// command, session action, poll or art load: the next ask works.
#include "harness/thread_faults.hpp"
#include "panel_fixture.hpp"

using namespace qs_test;
using namespace std::chrono_literals;
using pellum::test::iterate_until;

// Each test lets the panel reach a known state, arms one failed worker start, checks that the
// panel took the loss, and then asks the same thing again. The fixture adds only the arming, the
// waiting and a look at the shown art; the system behind the panel comes from PanelTest.
class WorkerFaults : public PanelTest {
protected:
    // The next worker start fails; waits until it has been tried.
    void fail_next_start() {
        // Arms exactly one failure and returns at once; the waiting is left to start_failed(), so
        // the two belong together in a test.
        pellum::test::fail_std_thread_starts(1);
    }
    // The pending count falls to zero when some worker start has used up the armed failure. A test
    // must see this before it looks for effects, or it would be checking a moment before the start
    // was tried.
    bool start_failed() {
        return iterate_until([] { return pellum::test::pending_std_thread_failures() == 0; });
    }
    // The art reaches the panel as a PNG data URI inside the media player's stylesheet, so its
    // text tells whether a picture is set.
    bool shows_art() const { return qs->_mp_css->to_string().raw().find("data:image/png") != std::string::npos; }
};

TEST_F(WorkerFaults, ARefreshThatCannotStartRunsAtTheNextAsk) {
    start();
    struct Case {
        const char* name;
        std::function<void()> change;   // on the system
        std::function<void()> refresh;  // asked for twice: the first start fails
        std::function<bool()> shown;
    } cases[] = {
        {"radios", [&] { put("wifi.state", "disabled\n"); }, [&] { qs->update_button_states(); },
         [&] { return !qs->wifi_toggle->get_active(); }},
        {"sliders", [&] { put("light.value", "70.00\n"); }, [&] { qs->update_slider_states(); },
         [&] { return qs->brightness_slider->get_value() == 70.0; }},
        {"devices", [&] { put("pactl.sinks", "\tName: out_a\n\tDescription: Speakers\n"); },
         [&] { qs->update_audio_devices(); }, [&] { return device_buttons(qs->output_audio_box).size() == 1; }},
    };
    for (const auto& c : cases) {
        c.change();
        // Capturing begins before the failure is armed, so the message cannot slip out ahead of
        // it.
        testing::internal::CaptureStderr();
        fail_next_start();
        c.refresh();
        ASSERT_TRUE(start_failed()) << c.name;
        quiet();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Could not start a thread"), std::string::npos) << c.name << ": " << err;
        // The system has already changed; a panel showing the new value here would mean that the
        // start had not really failed.
        EXPECT_FALSE(c.shown()) << c.name;
        c.refresh();
        EXPECT_TRUE(iterate_until(c.shown)) << c.name;
        quiet();
    }
}

TEST_F(WorkerFaults, ACommandThatCannotStartIsGivenUpAndTheNextClickRuns) {
    start();
    ASSERT_TRUE(qs->wifi_toggle->get_active());
    fail_next_start();
    qs->wifi_toggle->set_active(false);
    ASSERT_TRUE(start_failed());
    quiet();
    EXPECT_EQ(count({"nmcli", "radio", "wifi", "off"}), 0u);
    EXPECT_TRUE(qs->wifi_toggle->get_active());  // read again: the radio is still on
    // The failed command put the toggle back to on, so this is a real change again. Setting a
    // toggle to the state it already has emits nothing, and no command would run.
    qs->wifi_toggle->set_active(false);
    EXPECT_TRUE(iterate_until([&] { return count({"nmcli", "radio", "wifi", "off"}) == 1; }));
    quiet();
    EXPECT_FALSE(qs->wifi_toggle->get_active());
}

TEST_F(WorkerFaults, ASessionActionThatCannotStartRunsAtTheNextClick) {
    start();
    fail_next_start();
    qs->pc_shutdown_button->clicked();
    ASSERT_TRUE(start_failed());
    quiet();
    EXPECT_EQ(count({"systemctl", "poweroff"}), 0u);
    qs->pc_shutdown_button->clicked();
    EXPECT_TRUE(iterate_until([&] { return count({"systemctl", "poweroff"}) == 1; }));
}

TEST_F(WorkerFaults, AMediaPollThatCannotStartRunsAtTheNextTick) {
    player("First", "");
    start();
    open();
    ASSERT_TRUE(iterate_until([&] { return qs->song_label->get_text() == "First"; }));
    quiet();
    fail_next_start();
    ASSERT_TRUE(start_failed());
    // The title changes only after the failed start, so "Second" must come from a later poll.
    player("Second", "");
    EXPECT_TRUE(iterate_until([&] { return qs->song_label->get_text() == "Second"; }));
}

TEST_F(WorkerFaults, ArtWhoseLoadCannotStartComesAtTheNextPoll) {
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 64, 64);
    pixbuf->fill(0xff0000ff);
    pixbuf->save(home / "art.png", "png");
    player("First", "file://" + (home / "art.png"));
    start();
    // Closed, nothing else starts a worker when the art's load does.
    qs->update_music_player_ui("Playing", "Nina", "First", "10000000", "2500000", "file://" + (home / "art.png"));
    fail_next_start();
    ASSERT_TRUE(start_failed());
    // Leaves a late picture time to appear before its absence is checked.
    pellum::test::iterate_for(300ms);
    EXPECT_FALSE(shows_art());
    open();  // the polls show the same track: its art is loaded now
    EXPECT_TRUE(iterate_until([&] { return shows_art(); }));
}

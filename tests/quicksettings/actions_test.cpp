// A person's actions: their commands run off the main loop, one at a time in
// the order of the actions, each for at most a few seconds; a drag costs its
// latest value only; a read begun before a move never undoes it.
#include <charconv>
#include <csignal>
#include <sys/types.h>

#include "panel_fixture.hpp"

using namespace qs_test;
using namespace std::chrono_literals;
using pellum::test::iterate_until;

namespace {
// `light -S` takes the time in light.hang (its pid and its sleep's in
// light.pid and sleep.pid); `light -G` answers after a second while
// light.slow is there, with the value it read before.
const char* kSlowLight = R"SH(case "${1:-}" in
  -G) v=$(cat "$dir/light.value" 2>/dev/null)
      if [ -f "$dir/light.slow" ]; then rm -f "$dir/light.slow"; sleep 1; fi
      echo "$v" ;;
  -S) if [ -f "$dir/light.hang" ]; then
        echo $$ >"$dir/light.pid"
        sleep "$(cat "$dir/light.hang")" &
        echo $! >"$dir/sleep.pid"
        wait
      fi
      echo "$2" >"$dir/light.value" ;;
esac
)SH";

// `pactl get-default-sink` answers after a second while pactl.slow is
// there, with the default it read before; set-default-sink sets it.
const char* kSlowPactl = R"SH(case "${1:-}" in
  list) cat "$dir/pactl.$2" 2>/dev/null ;;
  set-default-sink) echo "$2" >"$dir/pactl.get-default-sink" ;;
  get-default-sink|get-default-source)
    [ -f "$dir/pactl.$1" ] || exit 1
    v=$(cat "$dir/pactl.$1")
    if [ "$1" = get-default-sink ] && [ -f "$dir/pactl.slow" ]; then rm -f "$dir/pactl.slow"; sleep 1; fi
    echo "$v" ;;
esac
)SH";

// A process that has ended (a zombie has ended too).
bool gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::string stat = pellum::test::read_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
}  // namespace

class Actions : public PanelTest {
protected:
    Actions() {
        stubs.script("light", kSlowLight);
        stubs.script("pactl", kSlowPactl);
        put("pactl.sinks", "Sink #1\n\tName: out_a\n\tDescription: Speakers\nSink #2\n\tName: out_b\n\tDescription: Headphones\n");
        put("pactl.get-default-sink", "out_a\n");
    }
    ~Actions() override {
        // A hanging stand-in the test left behind goes with its group.
        pid_t p = pid_in("light.pid");
        if (p > 0 && !gone(p) && ::getpgid(p) == p &&
            pellum::test::read_text("/proc/" + std::to_string(p) + "/cmdline").find(stubs.path()) != std::string::npos)
            ::kill(-p, SIGKILL);
    }
    pid_t pid_in(const std::string& name) const {
        int pid = 0;
        std::string text = state(name);
        std::from_chars(text.data(), text.data() + text.size(), pid);
        return pid;
    }
    bool visible() const { return gtk_widget_get_visible(GTK_WIDGET(qs->window)); }
    Gtk::RadioButton* output(size_t i) const {
        return device_buttons(qs->output_audio_box).at(i);
    }
};

TEST_F(Actions, AHangingSetCommandLeavesThePanelAnsweringSignalsAndShowingTheState) {
    put("light.hang", "30");
    start();
    open();
    auto moved = std::chrono::steady_clock::now();
    qs->brightness_slider->set_value(80);
    ::raise(SIGUSR1);
    ASSERT_TRUE(iterate_until([&] { return !visible() && !qs->_debounce; }, 60s));
    // The close takes 300 ms; waiting for the command took the whole hang.
    EXPECT_LT(seconds_since(moved), 1.0);

    // While `light -S` still hangs, an open shows what the system is now.
    put("wifi.state", "disabled\n");
    ::raise(SIGUSR1);
    ASSERT_TRUE(iterate_until([&] { return visible() && !qs->_debounce; }));
    EXPECT_TRUE(iterate_until([&] { return !qs->wifi_toggle->get_active(); }));
    EXPECT_TRUE(qs->airplane_toggle->get_active());
    ASSERT_GT(pid_in("light.pid"), 0);
    EXPECT_FALSE(gone(pid_in("light.pid")));
    EXPECT_EQ(qs->brightness_slider->get_value(), 80.0);  // the person's move stays
}

TEST_F(Actions, ACommandPastItsTimeOutIsKilledWithItsGroupAndTheNextOneRuns) {
    put("light.value", "45.00\n");
    put("light.hang", "30");
    start();
    testing::internal::CaptureStderr();
    auto moved = std::chrono::steady_clock::now();
    qs->brightness_slider->set_value(80);
    qs->volume_slider->set_value(30);  // waits for its turn
    ASSERT_TRUE(iterate_until([&] { return pid_in("sleep.pid") > 0; }, 60s));
    pid_t shell = pid_in("light.pid"), child = pid_in("sleep.pid");
    ASSERT_TRUE(iterate_until([&] { return count({"wpctl", "set-volume", "@DEFAULT_AUDIO_SINK@", "0.3"}) == 1; }, 60s));
    double waited = seconds_since(moved);
    quiet();
    std::string err = testing::internal::GetCapturedStderr();
    // About 5 s: the time-out, not the 30 s of the hang.
    EXPECT_GT(waited, 4.5);
    EXPECT_LT(waited, 15.0);
    EXPECT_TRUE(gone(shell));
    EXPECT_TRUE(gone(child));  // the whole group, not only the command
    EXPECT_NE(err.find("Command 'light' timed out"), std::string::npos) << err;
    EXPECT_EQ(state("light.value"), "45.00");  // the killed command set nothing
}

TEST_F(Actions, ActionsRunInTheirOrderAndADragCostsOnlyItsLatestValue) {
    start();
    put("light.hang", "1");
    size_t before = set_commands().size();
    // Everything below comes while the first `light -S` still runs.
    for (int v = 50; v < 70; ++v) qs->brightness_slider->set_value(v);
    qs->wifi_toggle->set_active(false);
    for (int v = 31; v <= 40; ++v) qs->volume_slider->set_value(v);
    output(1)->clicked();
    qs->bluetooth_toggle->set_active(false);
    qs->brightness_slider->set_value(70);
    ASSERT_TRUE(iterate_until([&] { return state("light.value") == "70.0"; }));
    quiet();
    auto sets = set_commands();
    sets.erase(sets.begin(), sets.begin() + static_cast<long>(before));
    EXPECT_EQ(sets, (Calls{{"light", "-S", "50.0"},
                           {"nmcli", "radio", "wifi", "off"},
                           {"wpctl", "set-volume", "@DEFAULT_AUDIO_SINK@", "0.4"},
                           {"pactl", "set-default-sink", "out_b"},
                           {"rfkill", "block", "bluetooth"},
                           {"light", "-S", "70.0"}}));
    EXPECT_EQ(state("light.value"), "70.0");
    EXPECT_EQ(state("wifi.state"), "disabled");
    // The refresh after the toggles' commands shows them as the person left them.
    EXPECT_FALSE(qs->wifi_toggle->get_active());
    EXPECT_FALSE(qs->bluetooth_toggle->get_active());
}

TEST_F(Actions, AReadBegunBeforeTheLatestMoveOfASliderLeavesItWhereThePersonPutIt) {
    struct Case {
        const char* name;
        bool slow_read;  // the read begins, then the person moves
        bool slow_set;   // the person moves, then a read begins while `light -S` runs
    } cases[] = {{"read, then move", true, false}, {"move, then read during its command", false, true}};
    put("light.value", "70.00\n");
    start();
    for (const auto& c : cases) {
        put("light.value", "70.00\n");
        put("wpctl.value", "Volume: 0.45\n");
        qs->brightness_slider->set_value(70);
        quiet();
        ASSERT_EQ(qs->brightness_slider->get_value(), 70.0) << c.name;
        size_t reads = count({"wpctl", "get-volume", "@DEFAULT_AUDIO_SINK@"});
        put("wpctl.value", "Volume: 0.20\n");  // changed elsewhere: still shown
        if (c.slow_read) {
            put("light.slow", "");
            qs->update_slider_states();
            ASSERT_TRUE(iterate_until([&] { return !pellum::test::exists(stubs.path() + "/light.slow"); })) << c.name;
            qs->brightness_slider->set_value(94);
        } else {
            put("light.hang", "1");
            qs->brightness_slider->set_value(94);
            ASSERT_TRUE(iterate_until([&] { return pid_in("sleep.pid") > 0; })) << c.name;
            qs->update_slider_states();
        }
        ASSERT_TRUE(iterate_until([&] { return count({"wpctl", "get-volume", "@DEFAULT_AUDIO_SINK@"}) > reads; }))
            << c.name;
        EXPECT_TRUE(iterate_until([&] { return state("light.value") == "94.0"; })) << c.name;
        quiet();
        drop("light.hang");
        drop("sleep.pid");
        EXPECT_EQ(qs->brightness_slider->get_value(), 94.0) << c.name;
        EXPECT_EQ(qs->volume_slider->get_value(), 20.0) << c.name;
    }
}

TEST_F(Actions, ADeviceListReadBeforeAChoiceInItLeavesTheChoiceShown) {
    put("pactl.sources", "\tName: mic_a\n\tDescription: Microphone\n");
    start();
    ASSERT_TRUE(output(0)->get_active());
    put("pactl.sources", "\tName: mic_a\n\tDescription: Microphone\n\tName: mic_b\n\tDescription: Headset\n");
    put("pactl.slow", "");
    qs->update_audio_devices();
    ASSERT_TRUE(iterate_until([&] { return !pellum::test::exists(stubs.path() + "/pactl.slow"); }));
    output(1)->clicked();  // after the default was read, before the lists are shown
    // The other list, where nothing was chosen, shows what was read.
    ASSERT_TRUE(iterate_until([&] { return device_buttons(qs->input_audio_box).size() == 2; }));
    quiet();
    EXPECT_EQ(set_commands(), (Calls{{"pactl", "set-default-sink", "out_b"}}));
    EXPECT_TRUE(output(1)->get_active());
    EXPECT_FALSE(output(0)->get_active());
}

namespace {
// `systemctl` takes the time in systemctl.sleep, then leaves
// systemctl.done.VERB; a Wi-Fi switch takes the time in nmcli.sethang
// (its pid in nmcli.setpid).
const char* kSlowSystemctl = R"SH([ -f "$dir/systemctl.sleep" ] && sleep "$(cat "$dir/systemctl.sleep")"
: >"$dir/systemctl.done.$1"
)SH";
std::string slow_setting_nmcli() {
    return std::string(R"SH(case "$*" in
  "radio wifi on"|"radio wifi off")
    if [ -f "$dir/nmcli.sethang" ]; then echo $$ >"$dir/nmcli.setpid"; sleep "$(cat "$dir/nmcli.sethang")"; fi ;;
esac
)SH") + kNmcli;
}
}  // namespace

class SessionActions : public Actions {
protected:
    SessionActions() {
        stubs.script("systemctl", kSlowSystemctl);
        stubs.script("nmcli", slow_setting_nmcli());
    }
    bool done(const std::string& verb) const { return pellum::test::exists(stubs.path() + "/systemctl.done." + verb); }
};

TEST_F(SessionActions, PowerOffStartsAtOnceBesideQueuedCommands) {
    start();
    put("nmcli.sethang", "30");
    qs->wifi_toggle->set_active(false);  // hangs until its time-out
    ASSERT_TRUE(iterate_until([&] { return pid_in("nmcli.setpid") > 0; }));
    qs->wifi_toggle->set_active(true);  // wait behind it
    qs->wifi_toggle->set_active(false);
    qs->pc_shutdown_button->clicked();
    ASSERT_TRUE(iterate_until([&] { return count({"systemctl", "poweroff"}) == 1; }, 60s));
    // It ran while the Wi-Fi command still hung, not after the queue.
    EXPECT_FALSE(gone(pid_in("nmcli.setpid")));
    EXPECT_EQ(count({"nmcli", "radio", "wifi", "on"}), 0u);
    drop("nmcli.sethang");
    EXPECT_TRUE(iterate_until([&] { return count({"nmcli", "radio", "wifi", "off"}) == 2; }, 60s));
    quiet();
}

TEST_F(SessionActions, ASlowSessionActionIsNeverCutOffByThePanel) {
    put("systemctl.sleep", "7");  // past the 5 s a toggle's command gets
    start();
    testing::internal::CaptureStderr();
    qs->pc_reboot_button->clicked();
    bool finished = iterate_until([&] { return done("reboot"); }, 60s);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(finished);
    EXPECT_EQ(err.find("timed out"), std::string::npos) << err;
}

TEST_F(SessionActions, AClickWhileOneRunsRunsNothingAndOneAfterItRuns) {
    put("systemctl.sleep", "1");
    start();
    qs->pc_sleep_button->clicked();
    pellum::test::iterate_for(250ms);
    qs->pc_sleep_button->clicked();  // the second click of a double click
    qs->pc_logout_button->clicked();  // and any other session action
    ASSERT_TRUE(iterate_until([&] { return done("suspend"); }, 30s));
    quiet();
    EXPECT_EQ(count({"systemctl", "suspend"}), 1u);
    EXPECT_EQ(count({"killall", "wayfire"}), 0u);
    qs->pc_sleep_button->clicked();  // once it has ended, the next one runs
    EXPECT_TRUE(iterate_until([&] { return count({"systemctl", "suspend"}) == 2; }, 30s));
    quiet();
}

TEST_F(Actions, ClicksWhileACommandHangsWaitOnlyUpToTheBound) {
    put("light.hang", "30");
    start();
    testing::internal::CaptureStderr();
    qs->brightness_slider->set_value(80);
    ASSERT_TRUE(iterate_until([&] { return pid_in("sleep.pid") > 0; }));
    for (int i = 0; i < 100; ++i) qs->kde_connect_button->clicked();
    drop("light.hang");
    // The hanging command ends at its time-out; then the clicks that waited run.
    ASSERT_TRUE(iterate_until([&] { return stubs.calls_of("kdeconnect-settings").size() >= qs::kMaxWaitingActions; }, 60s));
    quiet();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stubs.calls_of("kdeconnect-settings").size(), qs::kMaxWaitingActions);
    EXPECT_NE(err.find("Too many actions waiting"), std::string::npos) << err;
    // The queue takes commands again.
    qs->kde_connect_button->clicked();
    EXPECT_TRUE(iterate_until([&] { return stubs.calls_of("kdeconnect-settings").size() == qs::kMaxWaitingActions + 1; }));
}

// A set command that fails reads its control again: it shows what the system has.
TEST_F(Actions, AFailedSetCommandReadsItsControlAgain) {
    stubs.script("light", R"SH(case "${1:-}" in
  -G) cat "$dir/light.value" ;;
  -S) [ -f "$dir/set.fail" ] && exit 1; echo "$2" >"$dir/light.value" ;;
esac
)SH");
    stubs.script("wpctl", R"SH(case "${1:-}" in
  get-volume) cat "$dir/wpctl.value" ;;
  set-volume) if [ -f "$dir/set.fail" ]; then echo "Could not connect to PipeWire" >&2; exit 1; fi
              echo "Volume: $3" >"$dir/wpctl.value" ;;
esac
)SH");
    stubs.script("pactl", R"SH(case "${1:-}" in
  list) cat "$dir/pactl.$2" 2>/dev/null ;;
  set-default-sink) [ -f "$dir/set.fail" ] && exit 1; echo "$2" >"$dir/pactl.get-default-sink" ;;
  get-default-sink|get-default-source) [ -f "$dir/pactl.$1" ] || exit 1; cat "$dir/pactl.$1" ;;
esac
)SH");
    put("wpctl.value", "Volume: 1.00\n");
    start();
    ASSERT_EQ(qs->volume_slider->get_value(), 100.0);
    ASSERT_TRUE(output(0)->get_active());
    put("set.fail", "");
    struct Case {
        const char* name;
        std::function<void()> move;
        std::function<bool()> shows_the_system;
    } cases[] = {
        {"volume", [&] { qs->volume_slider->set_value(30); }, [&] { return qs->volume_slider->get_value() == 100.0; }},
        {"brightness", [&] { qs->brightness_slider->set_value(80); },
         [&] { return qs->brightness_slider->get_value() == 45.0; }},
        {"output device", [&] { output(1)->clicked(); }, [&] { return output(0)->get_active(); }},
    };
    for (const auto& c : cases) {
        c.move();
        EXPECT_TRUE(iterate_until(c.shows_the_system)) << c.name;
        quiet();
        EXPECT_TRUE(c.shows_the_system()) << c.name;
    }
    EXPECT_EQ(state("wpctl.value"), "Volume: 1.00");
    EXPECT_EQ(state("pactl.get-default-sink"), "out_a");
}

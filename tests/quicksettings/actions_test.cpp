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

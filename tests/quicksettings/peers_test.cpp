// The panel against real peers: a private PipeWire sound server (the real
// wpctl and pactl), the real light on a fake backlight, the real playerctl
// against a small MPRIS player. Stand-ins only for nmcli, rfkill,
// systemctl, killall and kdeconnect-settings. Runs inside with-mounts (an
// empty /sys/class/backlight) and with-sound-server; see CMakeLists.txt.
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

#include "core/process.hpp"
#include "panel_fixture.hpp"

using namespace qs_test;
using pellum::test::iterate_until;

namespace {

std::string out_of(const std::vector<std::string>& argv) { return std::string(pellum::trim(pellum::run(argv).out)); }

// The default sink as `wpctl status` marks it ("*"), with its volume text.
std::pair<std::string, std::string> default_sink_in_status() {
    auto lines = pellum::split_lines(pellum::run({"wpctl", "status"}).out);
    // Two flags track the place in the output: audio holds between the "Audio" and "Video" lines,
    // and sinks is set by the "Sinks:" heading. The first starred line found while both hold ends
    // the search.
    bool audio = false, sinks = false;
    for (const auto& line : lines) {
        if (line == "Audio") audio = true;
        if (line == "Video") audio = false;
        if (audio && line.find("Sinks:") != std::string::npos) sinks = line.find("endpoints") == std::string::npos;
        if (!(audio && sinks) || line.find('*') == std::string::npos) continue;
        // The word ending in "." is the object number and the word after it the name, so this
        // works for sink names without spaces.
        auto words = qs::split_words(line);
        // "│  *   42. qs_sink_a   [vol: 0.30]"
        for (size_t i = 0; i + 1 < words.size(); ++i)
            if (words[i].back() == '.' && words[i] != "*") {
                // Skips the six characters of "[vol: " and stops before "]", so "[vol: 0.30]"
                // gives "0.30".
                std::string vol = line.substr(line.find("[vol: ") + 6);
                return {words[i + 1], vol.substr(0, vol.find(']'))};
            }
    }
    // Nothing marked gives two empty strings, which match no expected name, so a caller that polls
    // just asks again.
    return {};
}

const char* kBacklight = "/sys/class/backlight/qs_panel";

}  // namespace

class Peers : public PanelTest {
protected:
    // -1 means there is no player to end. A test that ends the player itself must set this back,
    // or the destructor would signal a process id that is no longer its own.
    int player_pid = -1;

    void SetUp() override {
        // The real light and wpctl must only ever reach the fake backlight
        // and the private sound server that the CTest command sets up.
        const char* ns = std::getenv("_PELLUM_IN_MOUNTNS");
        const char* sound = std::getenv("_PELLUM_SOUND_BUS");
        // A fatal failure in SetUp makes GoogleTest skip the test body, and it returns before the
        // backlight files are written.
        if (!ns || std::string(ns) != "1" || !sound || std::string(sound) != "1")
            GTEST_FAIL() << "run through CTest (with-mounts and with-sound-server), never on the machine's own devices";
        // The real programs, found further along PATH.
        for (const char* c : {"light", "wpctl", "pactl", "playerctl"}) stubs.remove(c);
        ::mkdir(kBacklight, 0755);
        // With a maximum of 1000, one percent is 10 raw units, so the 450 below reads as 45 %.
        // Both files are written for every test, so none inherits a brightness from the one
        // before.
        pellum::test::write_text(std::string(kBacklight) + "/max_brightness", "1000\n");
        pellum::test::write_text(std::string(kBacklight) + "/brightness", "450\n");
    }
    ~Peers() override {
        // The panel goes first, so it is never left running against a player that is being ended.
        qs.reset();
        if (player_pid > 0) {
            ::kill(player_pid, SIGTERM);
            ::waitpid(player_pid, nullptr, 0);
        }
    }
    // Call this before start() so that the panel finds the player at once. A failed ASSERT here
    // leaves only this function, not the test that called it.
    void start_player() {
        player_pid = pellum::spawn_detached({"/usr/bin/python3", pellum::test::source_dir() + "/tests/quicksettings/mpris_player.py", "qstest"});
        ASSERT_GT(player_pid, 0);
        // A running process is not enough: playerctl must be able to see the player before the
        // test goes on.
        ASSERT_TRUE(iterate_until([] { return out_of({"playerctl", "status"}) == "Paused"; }));
    }
    std::string brightness_file() const {
        return std::string(pellum::trim(pellum::test::read_text(std::string(kBacklight) + "/brightness")));
    }
    static Gtk::RadioButton* device(Gtk::Box* box, const std::string& label) {
        // Look a button up again for each use, since a rebuild of the lists destroys the old ones.
        // The first match wins, and a label that is not listed gives nullptr.
        for (auto* rb : device_buttons(box))
            if (rb->get_label() == label) return rb;
        return nullptr;
    }
};

// Never starts the panel, so a failure here points to the surroundings and not to the panel.
TEST_F(Peers, ThePeersAreUp) {
    ASSERT_TRUE(pellum::find_program("wpctl") && pellum::find_program("pactl") && pellum::find_program("light") &&
                pellum::find_program("playerctl"));
    EXPECT_EQ(out_of({"light", "-G"}), "45.00");
    EXPECT_EQ(out_of({"wpctl", "get-volume", "@DEFAULT_AUDIO_SINK@"}), "Volume: 1.00");
    EXPECT_FALSE(default_sink_in_status().first.empty());
}

TEST_F(Peers, TheVolumeSliderAndTheDeviceListsDriveTheSoundServer) {
    start();
    EXPECT_EQ(qs->volume_slider->get_value(), 100.0);
    // An ASSERT, because the button is dereferenced further down.
    ASSERT_NE(device(qs->output_audio_box, "qs_sink_c"), nullptr);
    EXPECT_NE(device(qs->input_audio_box, "Monitor of qs_sink_b"), nullptr);
    EXPECT_EQ(device_buttons(qs->output_audio_box).size(), 3u);

    qs->volume_slider->set_value(30);
    // The slider counts in percent and wpctl in fractions: 30 becomes 0.30.
    ASSERT_TRUE(iterate_until([] { return out_of({"wpctl", "get-volume", "@DEFAULT_AUDIO_SINK@"}) == "Volume: 0.30"; }));
    EXPECT_EQ(out_of({"wpctl", "get-volume", "@DEFAULT_AUDIO_SINK@"}), "Volume: 0.30");
    EXPECT_EQ(default_sink_in_status().second, "0.30");

    device(qs->output_audio_box, "qs_sink_c")->set_active(true);
    ASSERT_TRUE(iterate_until([] { return default_sink_in_status().first == "qs_sink_c"; }));
    EXPECT_EQ(out_of({"pactl", "get-default-sink"}), "qs_sink_c");
    // The slider now acts on the new default; the old one keeps its volume.
    qs->volume_slider->set_value(55);
    // The status helper reads the volume of the marked sink, so 0.55 here belongs to qs_sink_c.
    ASSERT_TRUE(iterate_until([] { return default_sink_in_status().second == "0.55"; }));
    EXPECT_EQ(default_sink_in_status(), (std::pair<std::string, std::string>{"qs_sink_c", "0.55"}));

    // The label is the source's description, while the server is given and reports its name,
    // qs_sink_b.monitor.
    device(qs->input_audio_box, "Monitor of qs_sink_b")->set_active(true);
    ASSERT_TRUE(iterate_until([] { return out_of({"pactl", "get-default-source"}) == "qs_sink_b.monitor"; }));

    // A volume changed elsewhere reaches the slider at the next refresh.
    pellum::run({"wpctl", "set-volume", "@DEFAULT_AUDIO_SINK@", "0.2"});
    // The refresh only begins here and its answer arrives through the main loop, hence the wait
    // for 0.2 to show as 20.
    qs->update_slider_states();
    ASSERT_TRUE(iterate_until([&] { return qs->volume_slider->get_value() == 20.0; }));
}

TEST_F(Peers, TheBrightnessSliderMovesTheBacklightThroughLight) {
    start();
    EXPECT_EQ(qs->brightness_slider->get_value(), 45.0);
    qs->brightness_slider->set_value(80);
    // 80 % of the maximum of 1000 is 800; the 1 % floor further down is 10.
    ASSERT_TRUE(iterate_until([&] { return brightness_file() == "800"; }));
    EXPECT_EQ(out_of({"light", "-G"}), "80.00");
    qs->brightness_slider->set_value(0);  // held at 1 %
    ASSERT_TRUE(iterate_until([&] { return brightness_file() == "10"; }));
    quiet();  // the command has ended: a read begun before would not be shown
    pellum::test::write_text(std::string(kBacklight) + "/brightness", "250\n");
    qs->update_slider_states();
    ASSERT_TRUE(iterate_until([&] { return qs->brightness_slider->get_value() == 25.0; }));
    quiet();
    EXPECT_EQ(brightness_file(), "250");  // showing it wrote nothing back
}

TEST_F(Peers, TheMediaCardFollowsTheRealPlayerctl) {
    // The player has to be up and paused first, as the checks below expect its first track with
    // the start icon.
    start_player();
    start();
    open();
    auto icon = [&] {
        auto* image = dynamic_cast<Gtk::Image*>(qs->play_pause_button->get_image());
        // A button without an image gives an empty name, so a wait on the icon keeps polling and
        // does not crash.
        return image ? image->property_icon_name().get_value().raw() : "";
    };
    ASSERT_TRUE(iterate_until([&] { return qs->song_label->get_text() == "First Light"; }));
    EXPECT_EQ(qs->artist_label->get_text(), "Nina Vale");
    EXPECT_DOUBLE_EQ(qs->song_progressbar->get_fraction(), 0.25);
    // The icon shows what a click would do, not the present state: start while paused, pause while
    // playing.
    EXPECT_EQ(icon(), "media-playback-start");

    qs->play_pause_button->clicked();
    // Waits for the player first and the icon second, which tells a command that never arrived
    // from a panel that did not follow.
    ASSERT_TRUE(iterate_until([] { return out_of({"playerctl", "status"}) == "Playing"; }));
    ASSERT_TRUE(iterate_until([&] { return icon() == "media-playback-pause"; }));

    qs->next_button->clicked();
    ASSERT_TRUE(iterate_until([&] { return qs->song_label->get_text() == "Second Wind"; }));
    // Checked without a wait of its own, so the artist must be on show as soon as the title is.
    EXPECT_EQ(qs->artist_label->get_text(), "The Quiet Hours");
    qs->prev_button->clicked();
    ASSERT_TRUE(iterate_until([&] { return qs->song_label->get_text() == "First Light"; }));

    ::kill(player_pid, SIGTERM);
    ::waitpid(player_pid, nullptr, 0);
    player_pid = -1;
    // With the player gone the labels must fall back to their placeholders, not keep the last
    // track.
    ASSERT_TRUE(iterate_until([&] { return qs->song_label->get_text() == "Title - Not Playing"; }));
    EXPECT_EQ(qs->artist_label->get_text(), "Artist");
}

TEST_F(Peers, ToggleAndButtonCommandsReachOnlyTheStandIns) {
    start();
    qs->wifi_toggle->set_active(false);
    qs->pc_reboot_button->clicked();
    quiet();
    EXPECT_EQ(count({"nmcli", "radio", "wifi", "off"}), 1u);
    EXPECT_EQ(count({"systemctl", "reboot"}), 1u);
}

// The real light, wpctl and pactl behind logging stand-ins that pass every
// call on, so each command the panel runs is seen and still reaches the peer.
TEST_F(Peers, OpeningAndClosingChangesNothingAndEachControlRunsItsOneCommand) {
    for (const char* c : {"light", "wpctl", "pactl"}) {
        stubs.add(c);
        stubs.script(c, std::string("exec /usr/bin/") + c + " \"$@\"");
    }
    // Each starting state is one that a write-back would disturb: brightness 0 is below the
    // slider's 1, and volume 1.5 is above its 100.
    pellum::test::write_text(std::string(kBacklight) + "/brightness", "0\n");
    // Not the first of the list, and louder than the slider's top.
    ASSERT_TRUE(pellum::run({"/usr/bin/pactl", "set-default-sink", "qs_sink_b"}).ok());
    ASSERT_TRUE(iterate_until([] { return default_sink_in_status().first == "qs_sink_b"; }));
    ASSERT_TRUE(pellum::run({"/usr/bin/wpctl", "set-volume", "@DEFAULT_AUDIO_SINK@", "1.5"}).ok());
    put("wifi.state", "disabled\n");
    put("bt.soft", "yes");
    put("bt.hard", "yes");
    start();
    for (int i = 0; i < 10; ++i) {
        open();
        quiet();
        close();
        quiet();
    }
    // Ten rounds of opening and closing refresh the widgets many times; a widget that took its own
    // refresh for a user's move would leave a set command here.
    EXPECT_EQ(set_commands(), Calls{});
    EXPECT_EQ(out_of({"/usr/bin/wpctl", "get-volume", "@DEFAULT_AUDIO_SINK@"}), "Volume: 1.50");
    EXPECT_EQ(brightness_file(), "0");
    EXPECT_EQ(out_of({"/usr/bin/pactl", "get-default-sink"}), "qs_sink_b");
    EXPECT_EQ(state("wifi.state"), "disabled");
    EXPECT_EQ(state("bt.soft"), "yes");
    // The lists show the server's defaults as chosen.
    ASSERT_NE(device(qs->output_audio_box, "qs_sink_b"), nullptr);
    EXPECT_TRUE(device(qs->output_audio_box, "qs_sink_b")->get_active());
    // The sliders rest at their bounds, 100 and 1, while the peers still hold 1.50 and 0 as
    // checked above.
    EXPECT_EQ(qs->volume_slider->get_value(), 100.0);
    EXPECT_EQ(qs->brightness_slider->get_value(), 1.0);

    open();
    quiet();
    std::string source = out_of({"/usr/bin/pactl", "get-default-source"});
    // Choosing the current default runs no command, so the move needs a source that is not the
    // default. The first nine characters of its name, such as qs_sink_a, complete the button's
    // label.
    std::string other_source = source == "qs_sink_a.monitor" ? "qs_sink_c.monitor" : "qs_sink_a.monitor";
    struct Move {
        std::function<void()> act;
        std::vector<std::string> argv;
    } moves[] = {
        {[&] { qs->brightness_slider->set_value(60); }, {"light", "-S", "60.0"}},
        {[&] { qs->volume_slider->set_value(40); }, {"wpctl", "set-volume", "@DEFAULT_AUDIO_SINK@", "0.4"}},
        {[&] { qs->wifi_toggle->set_active(true); }, {"nmcli", "radio", "wifi", "on"}},
        {[&] { qs->airplane_toggle->set_active(true); }, {"nmcli", "radio", "all", "off"}},
        {[&] { qs->bluetooth_toggle->set_active(true); }, {"rfkill", "unblock", "bluetooth"}},
        {[&] { device(qs->output_audio_box, "qs_sink_c")->clicked(); }, {"pactl", "set-default-sink", "qs_sink_c"}},
        {[&] { device(qs->input_audio_box, "Monitor of " + other_source.substr(0, 9))->clicked(); },
         {"pactl", "set-default-source", other_source}},
    };
    for (const auto& m : moves) {
        // Counting before and after shows that a move ran exactly one set command, with no extra
        // one from a control that follows another.
        size_t before = set_commands().size();
        m.act();
        quiet();
        auto sets = set_commands();
        ASSERT_EQ(sets.size(), before + 1) << m.argv[0] << " " << m.argv[1];
        EXPECT_EQ(sets.back(), m.argv);
    }
    EXPECT_EQ(brightness_file(), "600");
    // The volume moved while qs_sink_b was still the default, and the sink was changed later in
    // the list, so the 40 % belongs to qs_sink_b.
    EXPECT_NE(out_of({"/usr/bin/pactl", "get-sink-volume", "qs_sink_b"}).find(" 40% "), std::string::npos);
    EXPECT_EQ(out_of({"/usr/bin/pactl", "get-default-sink"}), "qs_sink_c");
    EXPECT_EQ(out_of({"/usr/bin/pactl", "get-default-source"}), other_source);
}

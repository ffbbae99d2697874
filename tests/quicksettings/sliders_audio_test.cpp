// Brightness and volume sliders, the device lists and the effects switch.
#include "panel_fixture.hpp"

using namespace qs_test;

class Sliders : public PanelTest {
protected:
    size_t calls_of_set() const {
        size_t n = 0;
        for (auto& c : stubs.calls())
            if ((c[0] == "light" && c.size() > 1 && c[1] == "-S") || (c[0] == "wpctl" && c.size() > 1 && c[1] == "set-volume")) ++n;
        return n;
    }
};

TEST_F(Sliders, StartAtTheirLowerBoundsWithoutValueLabels) {
    // make_panel is used in place of start, which would already have brought in the first values.
    qs = make_panel();  // before any refresh has been applied
    EXPECT_EQ(qs->brightness_slider->get_value(), 1.0);
    EXPECT_EQ(qs->volume_slider->get_value(), 0.0);
    EXPECT_FALSE(qs->brightness_slider->get_draw_value());
    EXPECT_FALSE(qs->volume_slider->get_draw_value());
    // Lets the commands begun by the panel end before the fixture is torn down.
    quiet();
}

TEST_F(Sliders, ARefreshShowsBothAndRunsNoSetCommand) {
    // The mark after the number must not upset the reading: 0.45 still shows as 45.
    put("wpctl.value", "Volume: 0.45 [MUTED]\n");
    start();
    EXPECT_EQ(qs->brightness_slider->get_value(), 45.0);
    EXPECT_EQ(qs->volume_slider->get_value(), 45.0);
    put("light.value", "70.00\n");
    put("wpctl.value", "Volume: 0.20\n");
    qs->update_slider_states();
    quiet();
    EXPECT_EQ(qs->brightness_slider->get_value(), 70.0);
    EXPECT_EQ(qs->volume_slider->get_value(), 20.0);
    // Both refreshes changed slider values, yet neither may be taken for a move by the user.
    EXPECT_EQ(calls_of_set(), 0u);
}

TEST_F(Sliders, ValuesOutsideTheRangeShowAtTheBoundsAndStayUntilMoved) {
    struct Case {
        const char* light;
        const char* wpctl;
        double brightness, volume;
    } cases[] = {
        {"0.00\n", "Volume: 1.50\n", 1.0, 100.0},
        {"250.00\n", "Volume: -0.50\n", 100.0, 0.0},
    };
    start();
    for (const auto& c : cases) {
        put("light.value", c.light);
        put("wpctl.value", c.wpctl);
        qs->update_slider_states();
        quiet();
        EXPECT_EQ(qs->brightness_slider->get_value(), c.brightness) << c.light;
        EXPECT_EQ(qs->volume_slider->get_value(), c.volume) << c.wpctl;
    }
    EXPECT_EQ(calls_of_set(), 0u);
    // Until the person moves it: then the slider's own value is written.
    qs->volume_slider->set_value(90);
    quiet();
    EXPECT_EQ(count({"wpctl", "set-volume", "@DEFAULT_AUDIO_SINK@", "0.9"}), 1u);
    EXPECT_EQ(calls_of_set(), 1u);
}

TEST_F(Sliders, AValueThatCannotBeReadMovesNothing) {
    start();
    // The checks below look for an unchanged 45, which means something only if the slider stands
    // there to begin with.
    ASSERT_EQ(qs->volume_slider->get_value(), 45.0);
    size_t sets = calls_of_set();
    struct Case {
        const char* file;
        // A value file stands for odd output and a ".fail" file for a command that fails, where
        // its presence counts and not its text.
        const char* text;
    } cases[] = {{"wpctl.value", ""}, {"wpctl.fail", ""}, {"light.value", ""}, {"light.fail", ""}, {"light.value", "n/a"}};
    for (const auto& c : cases) {
        put(c.file, c.text);
        qs->update_slider_states();
        quiet();
        // Puts working answers back for the next case. The sliders do not see them before the next
        // refresh, so the checks below still judge the bad reading.
        drop("wpctl.fail");
        drop("light.fail");
        put("light.value", "45.00\n");
        put("wpctl.value", "Volume: 0.45\n");
        EXPECT_EQ(qs->volume_slider->get_value(), 45.0) << c.file << " " << c.text;
        EXPECT_EQ(qs->brightness_slider->get_value(), 45.0) << c.file << " " << c.text;
    }
    EXPECT_EQ(calls_of_set(), sets);
    // This is the command that would silence the sound if an unreadable volume were taken for 0
    // and written back.
    EXPECT_EQ(count({"wpctl", "set-volume", "@DEFAULT_AUDIO_SINK@", "0.0"}), 0u);
}

TEST_F(Sliders, MovingASliderRunsItsSetCommand) {
    start();
    struct Case {
        Gtk::Scale* slider;
        double to;
        std::vector<std::string> argv;
    } cases[] = {
        {qs->volume_slider, 100, {"wpctl", "set-volume", "@DEFAULT_AUDIO_SINK@", "1.0"}},
        {qs->volume_slider, 0, {"wpctl", "set-volume", "@DEFAULT_AUDIO_SINK@", "0.0"}},
        {qs->volume_slider, 7, {"wpctl", "set-volume", "@DEFAULT_AUDIO_SINK@", "0.07"}},
        {qs->brightness_slider, 0, {"light", "-S", "1.0"}},  // never 0
        {qs->brightness_slider, 80, {"light", "-S", "80.0"}},
    };
    for (const auto& c : cases) {
        // Only this exact command is counted, so the calls of earlier cases do not matter.
        size_t before = count(c.argv);
        c.slider->set_value(c.to);
        EXPECT_TRUE(pellum::test::iterate_until([&] { return count(c.argv) == before + 1; })) << c.argv.back();
    }
}

class AudioDevices : public PanelTest {
protected:
    // Covers the shown devices only; the hidden "none" button of each list is left out by
    // device_buttons.
    static std::vector<std::string> labels(Gtk::Box* box) {
        std::vector<std::string> out;
        for (auto* rb : device_buttons(box)) out.push_back(rb->get_label());
        return out;
    }
    static Gtk::RadioButton* nth(Gtk::Box* box, size_t i) {
        // at() throws when the list is shorter than expected, which fails the test in place of
        // reading past the end.
        return device_buttons(box).at(i);
    }
    // The shown device that looks chosen; -1 for none.
    static int chosen(Gtk::Box* box) {
        // With the hidden "none" active no shown button is, and that is how a list without a
        // choice gives -1.
        auto buttons = device_buttons(box);
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i]->get_active()) return static_cast<int>(i);
        return -1;
    }
    // The sinks hold the awkward cases: blanks around a name and a description, a nested
    // device.description that must not count as a second one, and two devices that share the label
    // "Headphones". Tests therefore pick buttons by position.
    void listings() {
        put("pactl.sources",
            "Source #1\n\tState: SUSPENDED\n\tName: mic_a\n\tDescription: Microphone\n"
            "Source #2\n\tName: out_a.monitor\n\tDescription: Monitor of Speakers\n");
        put("pactl.sinks",
            "Sink #3\n\tName:  out_a \n\tDescription:  Speakers \n\tProperties:\n\t\tdevice.description = \"Speakers\"\n"
            "Sink #4\n\tName: out_b\n\tDescription: Headphones\n"
            "Sink #5\n\tName: out_c\n\tDescription: Headphones\n");
    }
};

TEST_F(AudioDevices, ListsComeFromPactlWithNoDeviceChosenWhileTheDefaultIsUnknown) {
    listings();
    start();
    EXPECT_EQ(labels(qs->input_audio_box), (std::vector<std::string>{"Microphone", "Monitor of Speakers"}));
    EXPECT_EQ(labels(qs->output_audio_box), (std::vector<std::string>{"Speakers", "Headphones", "Headphones"}));
    // No default readable: no device looks chosen.
    EXPECT_EQ(chosen(qs->output_audio_box), -1);
    EXPECT_EQ(chosen(qs->input_audio_box), -1);
    EXPECT_EQ(set_commands(), Calls{});  // building runs no set command
    // One start reads the source listing and each default a single time.
    EXPECT_EQ(count({"pactl", "list", "sources"}), 1u);
    EXPECT_EQ(count({"pactl", "get-default-sink"}), 1u);
    EXPECT_EQ(count({"pactl", "get-default-source"}), 1u);
}

TEST_F(AudioDevices, TheServersDefaultsAreChosenAndChoosingThemAgainRunsNothing) {
    listings();
    put("pactl.get-default-sink", "out_c\n");
    put("pactl.get-default-source", "out_a.monitor\n");
    start();
    EXPECT_FALSE(nth(qs->output_audio_box, 0)->get_active());
    // out_b and out_c have the same label, so only a match on the name can choose the third button
    // and not the second.
    EXPECT_TRUE(nth(qs->output_audio_box, 2)->get_active());
    EXPECT_TRUE(nth(qs->input_audio_box, 1)->get_active());
    EXPECT_EQ(set_commands(), Calls{});
    nth(qs->output_audio_box, 2)->clicked();  // the chosen one: nothing to do
    quiet();
    EXPECT_EQ(set_commands(), Calls{});
    // One click on another device makes it the default.
    nth(qs->output_audio_box, 0)->clicked();
    quiet();
    // The whole list is compared, so the click must have run this command and nothing else since
    // the start.
    EXPECT_EQ(set_commands(), (Calls{{"pactl", "set-default-sink", "out_a"}}));
}

TEST_F(AudioDevices, ADefaultThatIsNotListedShowsNoDeviceChosenAndTheFirstCanBeChosen) {
    std::string many;
    // Six more than the 64 that are shown, so sink_66 exists for the server but has no button.
    for (int i = 0; i < 70; ++i)
        many += "Sink #" + std::to_string(i) + "\n\tName: sink_" + std::to_string(i) + "\n\tDescription: Device " +
                std::to_string(i) + "\n";
    struct Case {
        const char* name;
        const char* default_sink;  // nullptr: get-default-sink fails
    } cases[] = {{"unreadable", nullptr}, {"beyond the 64 listed", "sink_66\n"}, {"not a device", "gone\n"}};
    put("pactl.sinks", many);
    start();
    for (const auto& c : cases) {
        if (c.default_sink) put("pactl.get-default-sink", c.default_sink);
        else drop("pactl.get-default-sink");
        qs->update_audio_devices();
        quiet();
        ASSERT_EQ(labels(qs->output_audio_box).size(), qs::kMaxDevices) << c.name;
        EXPECT_EQ(chosen(qs->output_audio_box), -1) << c.name;
        size_t before = count({"pactl", "set-default-sink", "sink_0"});
        // This works only because no shown device was active. Had the first button been
        // preselected, clicking it would change nothing and no command would run.
        nth(qs->output_audio_box, 0)->clicked();
        quiet();
        EXPECT_EQ(count({"pactl", "set-default-sink", "sink_0"}), before + 1) << c.name;
        EXPECT_EQ(chosen(qs->output_audio_box), 0) << c.name;
    }
}

TEST_F(AudioDevices, ARebuildFinalizesTheButtonsItRemoves) {
    listings();
    start();
    // Keeps plain pointers without a reference, since holding one would itself keep the buttons
    // alive.
    std::vector<GObject*> buttons;
    for (auto* box : {qs->input_audio_box, qs->output_audio_box})
        for (auto* w : box->get_children()) buttons.push_back(G_OBJECT(w->gobj()));
    // Two sources, three sinks and one hidden button in each of the two lists make seven.
    ASSERT_EQ(buttons.size(), 7u);  // with each list's hidden "none"
    int finalized = 0;
    // GObject calls this when a button is disposed of, so the counter shows whether a rebuild lets
    // go of the old buttons or merely takes them out of the box.
    GWeakNotify count = [](gpointer n, GObject*) { ++*static_cast<int*>(n); };
    for (auto* b : buttons) g_object_weak_ref(b, count, &finalized);
    qs->update_audio_devices();
    quiet();
    EXPECT_EQ(finalized, 7);
    EXPECT_EQ(labels(qs->output_audio_box).size(), 3u);
    if (finalized != 7)
        for (auto* b : buttons) g_object_weak_unref(b, count, &finalized);
}

TEST_F(AudioDevices, HugeListingsAreBoundedAndLongTextsCut) {
    std::string many;
    // 3000 entries test the limit on devices, and the 5000 characters of the first description
    // test the limit on labels.
    for (int i = 0; i < 3000; ++i)
        many += "Sink #" + std::to_string(i) + "\n\tName: sink_" + std::to_string(i) + "\n\tDescription: " +
                (i == 0 ? std::string(5000, 'x') : "Device " + std::to_string(i)) + "\n";
    put("pactl.sinks", many);
    put("pactl.sources", many);
    start();
    EXPECT_EQ(labels(qs->output_audio_box).size(), qs::kMaxDevices);
    EXPECT_EQ(labels(qs->input_audio_box).size(), qs::kMaxDevices);
    EXPECT_EQ(labels(qs->output_audio_box)[0], std::string(qs::kMaxLabelChars, 'x'));
    // Past the output bound a listing counts as unread: the lists stay as they are.
    put("pactl.sinks", many + std::string(qs::kMaxToolOutput, 'y'));
    qs->update_audio_devices();
    quiet();
    EXPECT_EQ(labels(qs->output_audio_box).size(), qs::kMaxDevices);
    EXPECT_EQ(set_commands(), Calls{});
}

TEST_F(AudioDevices, ChoosingADeviceRunsOneCommandForIt) {
    listings();
    start();
    // set_active and clicked must both lead to one command; the tests use the two in turn.
    nth(qs->output_audio_box, 2)->set_active(true);
    quiet();
    EXPECT_EQ(count({"pactl", "set-default-sink", "out_c"}), 1u);
    nth(qs->output_audio_box, 2)->clicked();  // already selected
    nth(qs->input_audio_box, 1)->set_active(true);
    quiet();
    EXPECT_EQ(count({"pactl", "set-default-source", "out_a.monitor"}), 1u);
    nth(qs->output_audio_box, 0)->set_active(true);
    quiet();
    EXPECT_EQ(count({"pactl", "set-default-sink", "out_a"}), 1u);  // trimmed name
    // Three choices and three commands: the click on the device already selected added none.
    EXPECT_EQ(set_commands().size(), 3u);

    // A fourth choice, made so that the rebuild below has a selection to drop.
    nth(qs->output_audio_box, 1)->set_active(true);
    quiet();
    qs->update_audio_devices();  // the stand-in keeps no default: none shows as chosen
    quiet();
    EXPECT_EQ(labels(qs->output_audio_box).size(), 3u);
    EXPECT_EQ(chosen(qs->output_audio_box), -1);
}

TEST_F(AudioDevices, ABrokenInputListingLeavesTheOutputsEmpty) {
    listings();
    // There is no "Source #" heading, and the second name lacks the blank after its colon. The
    // first device is still listed and the second is not. The sink listing is well formed, yet the
    // outputs are expected to stay empty.
    put("pactl.sources", "\tName: mic_a\n\tDescription: Microphone\n\tName:mic_b\n\tDescription: Other\n");
    start();
    EXPECT_EQ(labels(qs->input_audio_box), (std::vector<std::string>{"Microphone"}));
    EXPECT_TRUE(labels(qs->output_audio_box).empty());
}

TEST_F(AudioDevices, AListingThatFailsLeavesItsListAsItWas) {
    // As pactl answers while the sound server is away or restarts.
    stubs.script("pactl", R"SH(case "${1:-}" in
  list) if [ -f "$dir/pactl.$2.down" ]; then echo "Connection failure: Connection refused" >&2; exit 1; fi
        cat "$dir/pactl.$2" ;;
  get-default-sink|get-default-source) [ -f "$dir/pactl.$1" ] || exit 1; cat "$dir/pactl.$1" ;;
esac
)SH");
    listings();
    put("pactl.get-default-sink", "out_b\n");
    start();
    ASSERT_EQ(labels(qs->output_audio_box), (std::vector<std::string>{"Speakers", "Headphones", "Headphones"}));
    ASSERT_EQ(labels(qs->input_audio_box), (std::vector<std::string>{"Microphone", "Monitor of Speakers"}));
    struct Case {
        const char* name;
        // Each listing fails alone and then both together, to show that one failure does not hold
        // back the other list.
        bool sources_down, sinks_down;
    } cases[] = {{"sources", true, false}, {"sinks", false, true}, {"both", true, true}};
    for (const auto& c : cases) {
        listings();
        // New devices are on offer even for the listing that is down, so a list that was rebuilt
        // by mistake would show.
        put("pactl.sinks", "Sink #9\n\tName: out_z\n\tDescription: New sink\n");
        put("pactl.sources", "Source #9\n\tName: mic_z\n\tDescription: New mic\n");
        if (c.sources_down) put("pactl.sources.down", "");
        if (c.sinks_down) put("pactl.sinks.down", "");
        // Copies the texts and not the buttons, because a rebuild would destroy the buttons.
        auto inputs_before = labels(qs->input_audio_box), outputs_before = labels(qs->output_audio_box);
        int chosen_before = chosen(qs->output_audio_box);
        qs->update_audio_devices();
        quiet();
        EXPECT_EQ(labels(qs->input_audio_box),
                  c.sources_down ? inputs_before : std::vector<std::string>{"New mic"}) << c.name;
        EXPECT_EQ(labels(qs->output_audio_box),
                  c.sinks_down ? outputs_before : std::vector<std::string>{"New sink"}) << c.name;
        if (c.sinks_down) {
            // The choice is compared only where the list was kept: out_b stays chosen at position
            // 1. In a rebuilt list out_b no longer appears.
            EXPECT_EQ(chosen(qs->output_audio_box), chosen_before) << c.name;
        }
        drop("pactl.sources.down");
        drop("pactl.sinks.down");
        // Brings back the full lists and refreshes, so that the next case again starts from three
        // outputs with out_b chosen.
        listings();
        qs->update_audio_devices();
        quiet();
    }
    EXPECT_EQ(set_commands(), Calls{});
}

TEST_F(AudioDevices, TheButtonPopsUpThePopoverWithTheLists) {
    listings();
    start();
    // The panel starts hidden, and the popover needs a visible window to open from. Showing
    // everything must not open the popover itself, as the next check proves.
    gtk_widget_show_all(GTK_WIDGET(qs->window));
    EXPECT_FALSE(qs->volume_popover->get_visible());
    qs->volume_popover_button->clicked();
    EXPECT_TRUE(qs->volume_popover->get_visible());
    EXPECT_TRUE(qs->output_audio_box->is_ancestor(*qs->volume_popover));
    EXPECT_TRUE(nth(qs->output_audio_box, 1)->get_visible());
}

TEST_F(AudioDevices, TheEffectsSwitchStartsAndStopsEasyEffects) {
    start();
    // Capturing begins after start(), so only what the two clicks print is compared.
    testing::internal::CaptureStdout();
    qs->easyeffects_audio_checkbox->clicked();
    // The program is started without waiting for it, so its call may reach the log a little after
    // the click.
    ASSERT_TRUE(pellum::test::iterate_until([&] { return !stubs.calls_of("easyeffects").empty(); }));
    EXPECT_EQ(stubs.calls_of("easyeffects")[0], (std::vector<std::string>{"easyeffects", "--gapplication-service"}));
    qs->easyeffects_audio_checkbox->clicked();
    quiet();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "on_enable_easyeffects set_true\non_enable_easyeffects set_false\n");
    EXPECT_EQ(count({"killall", "easyeffects"}), 1u);
    // Still one start after the second click: switching off runs killall and does not launch the
    // service again.
    EXPECT_EQ(stubs.calls_of("easyeffects").size(), 1u);
}

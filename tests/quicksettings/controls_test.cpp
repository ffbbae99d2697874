// Radio toggles follow the probes; every change runs its command and reads again.
#include "panel_fixture.hpp"

using namespace qs_test;

class Controls : public PanelTest {};

TEST_F(Controls, StartUpShowsTheProbedStatesAndSwitchesNothing) {
    start();
    EXPECT_TRUE(qs->wifi_toggle->get_active());
    EXPECT_FALSE(qs->airplane_toggle->get_active());
    EXPECT_TRUE(qs->bluetooth_toggle->get_active());
    // The window description starts them inactive; showing the states read
    // runs no command.
    EXPECT_EQ(set_commands(), Calls{});
    EXPECT_EQ(count({"nmcli", "radio", "wifi", "on"}), 0u);
    EXPECT_EQ(count({"rfkill", "unblock", "bluetooth"}), 0u);
    EXPECT_EQ(count({"nmcli", "radio", "all"}), count({"nmcli", "radio", "wifi"}));
}

TEST_F(Controls, WifiOffShowsAirplaneOnWithoutSwitchingTheOtherRadiosAndBack) {
    start();
    qs->wifi_toggle->set_active(false);
    quiet();
    EXPECT_EQ(count({"nmcli", "radio", "wifi", "off"}), 1u);
    EXPECT_TRUE(qs->airplane_toggle->get_active());
    // Shown, not done: every radio off is the person's choice alone.
    EXPECT_EQ(count({"nmcli", "radio", "all", "off"}), 0u);
    EXPECT_EQ(state("wifi.state"), "disabled");

    qs->airplane_toggle->set_active(false);  // airplane off: radios on
    quiet();
    EXPECT_EQ(count({"nmcli", "radio", "all", "on"}), 1u);
    EXPECT_TRUE(qs->wifi_toggle->get_active());
    EXPECT_EQ(state("wifi.state"), "enabled");
}

TEST_F(Controls, HardBlockedBluetoothShowsOffAndStaysSoftUnblocked) {
    put("bt.soft", "yes");
    put("bt.hard", "yes");
    start();
    EXPECT_FALSE(qs->bluetooth_toggle->get_active());
    qs->bluetooth_toggle->set_active(true);
    quiet();
    EXPECT_EQ(count({"rfkill", "unblock", "bluetooth"}), 1u);
    EXPECT_EQ(count({"rfkill", "block", "bluetooth"}), 0u);
    EXPECT_FALSE(qs->bluetooth_toggle->get_active());
    EXPECT_EQ(state("bt.soft"), "no");  // comes on once the switch is released
}

TEST_F(Controls, NothingAnsweringShowsAirplaneOn) {
    drop("nmcli.sh");
    drop("rfkill.sh");
    start();
    EXPECT_FALSE(qs->wifi_toggle->get_active());
    EXPECT_TRUE(qs->airplane_toggle->get_active());
    EXPECT_FALSE(qs->bluetooth_toggle->get_active());
    EXPECT_EQ(count({"nmcli", "radio", "all", "off"}), 0u);
}

TEST_F(Controls, AMissingProbeLeavesEveryToggleAlone) {
    unstartable("rfkill");
    start();
    EXPECT_FALSE(qs->wifi_toggle->get_active());
    EXPECT_FALSE(qs->airplane_toggle->get_active());
    EXPECT_EQ(count({"nmcli", "radio", "wifi", "on"}), 0u);
}

TEST_F(Controls, ARefreshReadBeforeTheUsersChangeDoesNotUndoIt) {
    start();
    ASSERT_TRUE(qs->wifi_toggle->get_active());
    put("wifi.slow", "");
    size_t probes = count({"nmcli", "radio", "wifi"});
    size_t last_probes = count({"rfkill", "list", "bluetooth"});
    qs->update_button_states();  // reads "enabled", then takes a second to answer
    // The slow probe has read the state once its marker is gone.
    ASSERT_TRUE(pellum::test::iterate_until([&] {
        return count({"nmcli", "radio", "wifi"}) > probes && !pellum::test::exists(stubs.path() + "/wifi.slow");
    }));
    qs->wifi_toggle->set_active(false);  // the user switches Wi-Fi off meanwhile
    // The slow refresh and the one the user's command asked for meanwhile
    // (run once the slow one ended) have both finished probing.
    ASSERT_TRUE(pellum::test::iterate_until([&] { return count({"rfkill", "list", "bluetooth"}) >= last_probes + 2; }));
    quiet();
    EXPECT_EQ(count({"nmcli", "radio", "wifi", "on"}), 0u);
    EXPECT_FALSE(qs->wifi_toggle->get_active());
    EXPECT_EQ(state("wifi.state"), "disabled");
}

TEST_F(Controls, ToggledWhileAProbeHangsOneRefreshRunsAndOneMoreAfterIt) {
    start();
    size_t probes = count({"nmcli", "radio", "wifi"});
    put("nmcli.hang", "2");
    for (int i = 0; i < 6; ++i) qs->wifi_toggle->set_active(!qs->wifi_toggle->get_active());
    EXPECT_TRUE(pellum::test::iterate_until(
        [&] { return count({"nmcli", "radio", "wifi", "off"}) + count({"nmcli", "radio", "wifi", "on"}) == 6; }));
    ASSERT_TRUE(pellum::test::iterate_until([&] { return count({"nmcli", "radio", "wifi"}) == probes + 1; }));
    pellum::test::iterate_for(std::chrono::milliseconds(500));
    EXPECT_EQ(count({"nmcli", "radio", "wifi"}), probes + 1);  // the five others wait as one
    ASSERT_TRUE(pellum::test::iterate_until([&] { return count({"nmcli", "radio", "wifi"}) == probes + 2; }));
    drop("nmcli.hang");
    quiet();
    EXPECT_EQ(count({"nmcli", "radio", "wifi"}), probes + 2);
    EXPECT_TRUE(qs->wifi_toggle->get_active());  // six toggles from on: on
}

TEST_F(Controls, AProbeThatNeverAnswersIsGivenUpAndTheNextRefreshRuns) {
    start();
    ASSERT_TRUE(qs->wifi_toggle->get_active());
    size_t probes = count({"nmcli", "radio", "wifi"});
    put("nmcli.hang", "60");
    qs->update_button_states();
    qs->update_button_states();  // waits for the hanging one
    ASSERT_TRUE(pellum::test::iterate_until([&] { return count({"nmcli", "radio", "wifi"}) == probes + 2; },
                                            std::chrono::seconds(30)));
    drop("nmcli.hang");
    qs->update_button_states();
    ASSERT_TRUE(pellum::test::iterate_until([&] { return count({"nmcli", "radio", "wifi"}) == probes + 3; },
                                            std::chrono::seconds(30)));
    quiet();
    EXPECT_TRUE(qs->wifi_toggle->get_active());  // the reads that hung moved nothing
    EXPECT_EQ(set_commands(), Calls{});
}

TEST_F(Controls, EachButtonRunsItsCommandAndThePanelStaysShown) {
    start();
    gtk_widget_show_all(GTK_WIDGET(qs->window));
    struct Case {
        Gtk::Button* button;
        std::vector<std::string> argv;
    } cases[] = {
        {qs->pc_shutdown_button, {"systemctl", "poweroff"}},
        {qs->pc_reboot_button, {"systemctl", "reboot"}},
        {qs->pc_sleep_button, {"systemctl", "suspend"}},
        {qs->pc_logout_button, {"killall", "wayfire"}},
        {qs->kde_connect_button, {"kdeconnect-settings"}},
    };
    for (const auto& c : cases) {
        size_t before = calls().size();
        c.button->clicked();
        pellum::test::iterate_until([&] { return calls().size() > before; });
        auto all = calls();
        ASSERT_EQ(all.size(), before + 1) << c.argv[0];
        EXPECT_EQ(all.back(), c.argv);
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(qs->window)));
        quiet();  // a session action has ended before the next is asked for
    }
}

TEST_F(Controls, AButtonWhoseProgramIsMissingLeavesThePanelRunning) {
    unstartable("systemctl");
    start();
    qs->pc_shutdown_button->clicked();
    qs->wifi_toggle->set_active(false);
    quiet();
    EXPECT_EQ(count({"nmcli", "radio", "wifi", "off"}), 1u);
}

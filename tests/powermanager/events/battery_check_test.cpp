// The battery watch from outside: the real `upower -d` reads a mocked
// upowerd on a private system bus, the warnings land in python3-dbusmock's
// notification daemon on the private session bus of the test's X server, the sound goes into the fake
// audio sink, and time moves by hand.
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <libnotify/notify.h>

#include "PowerManager/events/battery_check.hpp"
#include "events_env.hpp"
#include "harness/dbus_mock.hpp"

namespace pellum::pm {
namespace {

using Lines = std::vector<std::string>;

struct Notification {
    std::string app, icon, summary, body;
    unsigned replaces = 0;
    int urgency = -1;
};

class BatteryWatch : public ::testing::Test {
protected:
    pellum::test::DbusMock upowerd{"upower", "org.freedesktop.UPower", true, R"({"OnBattery": true})"};
    pellum::test::DbusMock notifications{"notification_daemon", "org.freedesktop.Notifications", false};
    test::FakeDaemon daemon;
    test::SteppedClock stepped;
    Lines actions;
    test::LogCapture log;
    std::unique_ptr<BatteryAudioPlayer> player;
    std::unique_ptr<BatteryCheck> check;
    const std::string battery = "/org/freedesktop/UPower/devices/mock_BAT";
    int sound_starts = 0;

    BatteryWatch() {
        test::use_fake_audio_sink();
        gst_init(nullptr, nullptr);
        notify_init("Corvane System - Pellum Power Manager");
        player = std::make_unique<BatteryAudioPlayer>(PELLUM_PM_SOUND_FILE);
        GstBus* bus = gst_element_get_bus(player->pipeline());
        g_signal_connect(bus, "message", G_CALLBACK(+[](GstBus*, GstMessage* m, gpointer self) {
                             if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_STREAM_START) ++*static_cast<int*>(self);
                         }),
                         &sound_starts);
        gst_object_unref(bus);
        check = std::make_unique<BatteryCheck>(
            daemon.ctx, *player, [this](const std::string& a) { actions.push_back(a); }, stepped.clock());
    }
    ~BatteryWatch() override {
        check.reset();
        GstBus* bus = gst_element_get_bus(player->pipeline());
        g_signal_handlers_disconnect_by_data(bus, &sound_starts);
        gst_object_unref(bus);
        pellum::test::iterate_for(std::chrono::milliseconds(20));
        notify_uninit();
    }

    void discharging(double percentage, double rate = 0) {
        upowerd.mock_call("/org/freedesktop/UPower", "AddDischargingBattery",
                     {"mock_BAT", "Mock Battery", std::to_string(percentage), "0"});
        add_property("BatteryLevel", "<uint32 1>");
        if (rate > 0) add_property("EnergyRate", "<" + std::to_string(rate) + ">");
    }
    void add_property(const std::string& name, const std::string& value) {
        upowerd.mock_call(battery, "AddProperty", {"org.freedesktop.UPower.Device", name, value});
    }
    void set(const std::string& props) {
        upowerd.mock_call("/org/freedesktop/UPower", "SetDeviceProperties", {battery, props});
    }
    void level(double percentage) { set("{'Percentage': <" + std::to_string(percentage) + ">}"); }
    void charger(bool on) { set(on ? "{'State': <uint32 1>}" : "{'State': <uint32 2>}"); }

    // One run a minute after the last, as the 60-second timer makes them.
    Lines run() {
        stepped.advance(60);
        log.start();
        EXPECT_TRUE(check->check_battery_status());
        return log.lines();
    }

    std::vector<Notification> shown() {
        auto calls = test::mock_calls(false, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                      "Notify");
        std::vector<Notification> out;
        for (GVariant* args : calls) {
            auto arg = [&](gsize i) { return g_variant_get_variant(g_variant_get_child_value(args, i)); };
            Notification n;
            n.app = g_variant_get_string(arg(0), nullptr);
            n.replaces = g_variant_get_uint32(arg(1));
            n.icon = g_variant_get_string(arg(2), nullptr);
            n.summary = g_variant_get_string(arg(3), nullptr);
            n.body = g_variant_get_string(arg(4), nullptr);
            guchar urgency = 0;
            if (g_variant_lookup(arg(6), "urgency", "y", &urgency)) n.urgency = urgency;
            out.push_back(n);
        }
        test::free_calls(calls);
        return out;
    }
    size_t closed() {
        auto calls = test::mock_calls(false, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                      "CloseNotification");
        size_t n = calls.size();
        test::free_calls(calls);
        return n;
    }
};

TEST_F(BatteryWatch, LowThenCriticalThenTheCharger) {
    discharging(15.9, 10.0);  // 15.9 Wh left at 10 W
    EXPECT_EQ(run(), Lines{"percentage 15"});
    auto n = shown();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].app, "Corvane System - Pellum Power Manager");
    EXPECT_EQ(n[0].summary, "Battery Low");
    EXPECT_EQ(n[0].body, "Battery at 15.0%. Connect power source to continue using your device.\n"
                         "Estimated time remaining: 1h 35m");
    EXPECT_EQ(n[0].icon, "battery-level-10-symbolic");
    EXPECT_EQ(n[0].urgency, NOTIFY_URGENCY_NORMAL);
    EXPECT_TRUE(pellum::test::iterate_until([&] { return sound_starts == 1; }));
    EXPECT_TRUE(actions.empty());  // BatteryLowAction's fallback is Notify
    EXPECT_EQ(check->last_battery_warning, 1);

    level(12);
    EXPECT_EQ(run(), Lines{"percentage 12"});  // the low warning comes once per discharge
    EXPECT_EQ(shown().size(), 1u);

    set("{'Percentage': <4.0>, 'Energy': <4.0>}");
    run();
    n = shown();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[1].summary, "Battery Critically Low");
    EXPECT_EQ(n[1].body, "Battery at 4.0%. Connect power source now or the system will enter sleep mode.\n"
                         "Estimated time remaining: 0h 24m");
    EXPECT_EQ(n[1].icon, "battery-level-0-symbolic");
    EXPECT_EQ(n[1].urgency, NOTIFY_URGENCY_CRITICAL);
    EXPECT_TRUE(pellum::test::iterate_until([&] { return sound_starts == 3; }));  // played twice
    EXPECT_EQ(closed(), 0u);  // the low notification stays
    stepped.advance(9);
    EXPECT_TRUE(actions.empty());
    log.start();
    stepped.advance(1);
    log.lines();
    EXPECT_EQ(actions, Lines{"Sleep"});  // BatteryCriticalAction's fallback, ten seconds later

    level(2);
    run();
    EXPECT_EQ(shown().size(), 2u);  // nothing more until the charger is seen
    charger(true);
    EXPECT_EQ(run(), Lines{"percentage 2"});
    EXPECT_EQ(closed(), 1u);  // only the critical one
    EXPECT_EQ(check->last_battery_warning, 0);
    EXPECT_TRUE(pellum::test::iterate_until([&] { return !check->last_notification; }));

    charger(false);  // a new discharge warns again
    run();
    EXPECT_EQ(shown().back().summary, "Battery Critically Low");
}

TEST_F(BatteryWatch, PluggingInDuringTheCountdownCancelsTheAction) {
    discharging(3);
    run();
    EXPECT_EQ(shown().size(), 1u);  // straight to critical, never the low warning
    EXPECT_EQ(shown()[0].summary, "Battery Critically Low");
    charger(true);
    log.start();
    stepped.advance(10);
    EXPECT_EQ(log.lines(), Lines{"Power source connected, critical battery action cancelled"});
    EXPECT_TRUE(actions.empty());
    // The warning's id comes from the service; the close follows it.
    EXPECT_TRUE(pellum::test::iterate_until([&] { return closed() == 1u; }));
    EXPECT_EQ(check->last_battery_warning, 0);
}

TEST_F(BatteryWatch, ConfiguredActionsAndThresholds) {
    daemon.set("BatteryLowWarning", "40");
    daemon.set("BatteryCriticalWarning", "20");
    daemon.set("BatteryLowAction", "Lock");
    daemon.set("BatteryCriticalAction", "sleep");
    discharging(40);
    run();
    EXPECT_EQ(actions, Lines{"Lock"});  // at once, with the low warning
    level(20.5);
    run();
    EXPECT_EQ(stepped.pending(), 1u);
    stepped.advance(10);
    EXPECT_EQ(actions, (Lines{"Lock", "sleep"}));  // handed on unchanged: do_action reports it

    daemon.set("BatteryCriticalAction", "Notify");
    charger(true);
    run();
    charger(false);
    run();
    EXPECT_EQ(shown().back().summary, "Battery Critically Low");
    EXPECT_EQ(stepped.pending(), 0u);  // Notify arms nothing
}

TEST_F(BatteryWatch, ALowThresholdAtOrBelowTheCriticalOneNeverWarnsLow) {
    daemon.set("BatteryLowWarning", "5");
    daemon.set("BatteryCriticalWarning", "10");
    discharging(8);
    run();
    level(4);
    run();
    auto n = shown();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].summary, "Battery Critically Low");
}

// The 60-second timer counts whole seconds and may land a little before the
// minute is full (60.00 s or slightly less after the last run): such a tick
// is the next run. Only a tick well inside the minute is skipped.
TEST_F(BatteryWatch, EachTickOfTheMinuteTimerRunsEvenALittleEarly) {
    discharging(50);
    struct Tick {
        double after;  // seconds since the tick before
        bool runs;
    };
    const std::vector<Tick> ticks{{60, true},   {59.999, true}, {60, true},  {59.2, true}, {58.5, false},
                                  {0.6, true},  {30, false},    {29.5, true}, {1, false},   {60.4, true}};
    stepped.advance(60);
    for (size_t i = 0; i < ticks.size(); ++i) {
        SCOPED_TRACE("tick " + std::to_string(i) + " after " + std::to_string(ticks[i].after) + " s");
        stepped.advance(ticks[i].after);
        log.start();
        check->check_battery_status();
        EXPECT_EQ(log.lines(), ticks[i].runs ? Lines{"percentage 50"} : Lines{});
    }
}

TEST_F(BatteryWatch, NoBatteryOrMainsPowerGiveNoWarning) {
    EXPECT_EQ(run(), Lines{"percentage None"});
    discharging(3);
    charger(true);
    EXPECT_EQ(run(), Lines{"percentage 3"});
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(stepped.pending(), 0u);
    EXPECT_EQ(sound_starts, 0);
}

TEST_F(BatteryWatch, AThresholdThatIsNoNumberIsReportedAndTheTimerStays) {
    daemon.set("BatteryLowWarning", "low");
    discharging(10);
    Lines lines = run();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("Battery check error: ", 0), 0u) << lines[1];
    EXPECT_TRUE(shown().empty());
}

TEST_F(BatteryWatch, TheChargerSilencesTheCriticalSound) {
    discharging(2);
    run();
    ASSERT_TRUE(pellum::test::iterate_until([&] { return sound_starts == 1; }));
    charger(true);
    run();
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(player->pipeline(), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL);
    pellum::test::iterate_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(sound_starts, 1);  // the replay a second later was dropped
}

// No battery holds 1e19 %: a level outside 0 to 100 is no reading, as nan
// and inf are, and warns of nothing.
TEST_F(BatteryWatch, ALevelNoBatteryCanHaveIsNoReading) {
    discharging(50);
    for (double p : {1e19, 1e300, -5.0, 150.0}) {
        level(p);
        EXPECT_EQ(run(), Lines{"percentage None"}) << p;
    }
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(stepped.pending(), 0u);
    EXPECT_TRUE(actions.empty());
    level(100);
    EXPECT_EQ(run(), Lines{"percentage 100"});
}

}  // namespace
}  // namespace pellum::pm

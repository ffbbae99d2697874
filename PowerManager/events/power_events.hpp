#pragma once
// The daemon's event half as one object: the warning-sound player, the
// "Power Options" dialog's runner, the power actions, the battery watch and the ACPI
// listener. Made once at start-up on the main thread, kept for the life of
// the process.
#include <string>
#include <vector>

#include "acpi_listener.hpp"
#include "battery_audio_player.hpp"
#include "battery_check.hpp"
#include "battery_info.hpp"
#include "events_context.hpp"
#include "loop_clock.hpp"
#include "power_actions.hpp"
#include "options_dialog_runner.hpp"

namespace pellum::pm {

class PowerEvents {
public:
    // Initialises GStreamer and builds the sound pipeline.
    // `sound_path` is the warning sound's file; `dialog_program` the
    // dialog's program (OptionsDialogRunner's default when empty).
    explicit PowerEvents(EventsContext& ctx, std::string sound_path = BatteryAudioPlayer::default_sound_path,
                         LoopClock clock = LoopClock::real_time(), std::vector<std::string> dialog_program = {});
    PowerEvents(const PowerEvents&) = delete;
    PowerEvents& operator=(const PowerEvents&) = delete;

    // The ACPI listener's detached thread; one that cannot start is tried
    // again each second, from the main loop.
    void start_acpi_listener();
    // check_battery_status every 60 seconds on the main loop.
    void add_battery_timer();
    bool check_battery_status() { return battery_.check_battery_status(); }
    // For the idle check's suspend.
    void do_action(const std::string& action) { actions_.do_action(action); }

    BatteryAudioPlayer& player() { return player_; }
    OptionsDialogRunner& dialog() { return dialog_; }
    PowerActions& actions() { return actions_; }
    BatteryCheck& battery() { return battery_; }

private:
    EventsContext& ctx_;
    LoopClock clock_;
    BatteryAudioPlayer player_;
    OptionsDialogRunner dialog_;
    PowerActions actions_;
    BatteryCheck battery_;
};

// Start-up's share of the event half, in its order: the listener thread,
// the 60-second battery timer, then the first battery check at once.
void start_event_sources(PowerEvents& events);

}  // namespace pellum::pm

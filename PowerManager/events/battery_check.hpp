#pragma once
// The battery watch: a low and a critical warning per discharge, each a
// notification, the warning sound and the configured action.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "battery_audio_player.hpp"
#include "events_context.hpp"
#include "loop_clock.hpp"

#include "core/main_loop.hpp"

namespace pellum::pm {

// Runs closer together than this are skipped (the timer's period less the
// second by which a whole-second timer may come early).
constexpr double min_battery_check_gap = 59;

class BatteryCheck {
public:
    // `do_action` carries out the configured battery actions. The battery is
    // read through the context's reader; notifications are sent without
    // waiting for the service, so the actions keep their time whatever it does.
    BatteryCheck(EventsContext& ctx, BatteryAudioPlayer& player, std::function<void(const std::string&)> do_action,
                 LoopClock clock = LoopClock::real_time());
    ~BatteryCheck();
    BatteryCheck(const BatteryCheck&) = delete;
    BatteryCheck& operator=(const BatteryCheck&) = delete;

    // One run (none within min_battery_check_gap seconds of wall-clock time
    // after the last); returns true so its timer stays. Main loop only.
    // Never throws.
    bool check_battery_status();

    double last_battery_check = 0;         // wall-clock seconds of the last run
    int last_battery_warning = 0;          // 0 none, 1 low given, 2 critical given
    // The service's id of the battery notification shown last.
    std::optional<std::uint32_t> last_notification;

private:
    void run();
    void warn(const BatteryInfo& info);
    void on_charger();
    void close_last_notification();
    void critical_action(const std::string& action);
    void notify(const char* summary, const std::string& body, const char* icon, bool critical);

    EventsContext& ctx_;
    BatteryAudioPlayer& player_;
    std::function<void(const std::string&)> do_action_;
    LoopClock clock_;
    unsigned critical_timer_ = 0;
    // The charger came while the last warning was still on its way to the
    // service: it is closed as soon as its id comes.
    bool close_when_shown_ = false;
    unsigned shows_pending_ = 0;
    AliveToken alive_ = make_alive_token();
};

}  // namespace pellum::pm

#pragma once
// The battery watch: a low and a critical warning per discharge, each a
// notification, the warning sound and the configured action.
#include <functional>
#include <string>

#include "battery_audio_player.hpp"
#include "events_context.hpp"
#include "loop_clock.hpp"

typedef struct _NotifyNotification NotifyNotification;

namespace pellum::pm {

class BatteryCheck {
public:
    // Needs notify_init() first. `do_action` carries out the configured
    // battery actions.
    BatteryCheck(EventsContext& ctx, BatteryAudioPlayer& player, std::function<void(const std::string&)> do_action,
                 LoopClock clock = LoopClock::real_time());
    ~BatteryCheck();
    BatteryCheck(const BatteryCheck&) = delete;
    BatteryCheck& operator=(const BatteryCheck&) = delete;

    // One run (at most one per 60 seconds of wall-clock time); returns true
    // so its timer stays. Main loop only. Never throws.
    bool check_battery_status();

    double last_battery_check = 0;         // wall-clock seconds of the last run
    int last_battery_warning = 0;          // 0 none, 1 low given, 2 critical given
    NotifyNotification* last_notification = nullptr;

private:
    void run();
    void on_charger();
    void critical_action(const std::string& action);
    void notify(const char* summary, const std::string& body, const char* icon, bool critical);

    EventsContext& ctx_;
    BatteryAudioPlayer& player_;
    std::function<void(const std::string&)> do_action_;
    LoopClock clock_;
    unsigned critical_timer_ = 0;
};

}  // namespace pellum::pm

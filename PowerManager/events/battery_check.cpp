#include "battery_check.hpp"

#include <cmath>
#include <exception>

#include "PowerManager/desktop_notification.hpp"
#include "battery_info.hpp"
#include "core/log.hpp"

namespace pellum::pm {

BatteryCheck::BatteryCheck(EventsContext& ctx, BatteryAudioPlayer& player,
                           std::function<void(const std::string&)> do_action, LoopClock clock)
    : ctx_(ctx), player_(player), do_action_(std::move(do_action)), clock_(std::move(clock)) {}

BatteryCheck::~BatteryCheck() { clock_.cancel(critical_timer_); }

bool BatteryCheck::check_battery_status() {
    try {
        run();
    } catch (const std::exception& e) {
        log_line(std::string("Battery check error: ") + e.what());
    }
    return true;
}

void BatteryCheck::run() {
    double now = clock_.now();
    // A whole-second timer of 60 s may land a little before the minute is
    // full; such a tick is the next run, not one to skip.
    if (now - last_battery_check < min_battery_check_gap) return;
    last_battery_check = now;
    std::weak_ptr<const bool> alive = alive_;
    ctx_.read_battery([this, alive](const BatteryInfo& info) {
        if (alive.expired()) return;
        try {
            warn(info);
        } catch (const std::exception& e) {
            log_line(std::string("Battery check error: ") + e.what());
        }
    });
}

void BatteryCheck::warn(const BatteryInfo& info) {
    // Only a charge that can be one: nan, inf, 150% or 1e19% is no reading
    // (and 1e19 has no whole number to become).
    std::optional<long long> whole;
    if (info.percentage && *info.percentage >= 0 && *info.percentage <= 100)
        whole = static_cast<long long>(std::trunc(*info.percentage));
    log_line("percentage " + (whole ? std::to_string(*whole) : std::string("None")));
    if (!whole || !info.battery_present) return;
    if (info.is_charging) {
        on_charger();
        return;
    }

    long long low = ctx_.get_int("BatteryLowWarning", 15);
    long long critical = ctx_.get_int("BatteryCriticalWarning", 5);
    auto remaining = [&] {
        auto it = info.fields.find("time_remaining");
        return it == info.fields.end() ? std::string() : "\nEstimated time remaining: " + it->second;
    };
    std::string shown = std::to_string(*whole) + ".0";

    if (*whole <= critical && last_battery_warning < 2) {
        last_battery_warning = 2;
        std::string action = ctx_.get_text("BatteryCriticalAction", "Sleep");
        play_battery_sound(player_, true);
        notify("Battery Critically Low",
               "Battery at " + shown + "%. Connect power source now or the system will enter sleep mode." + remaining(),
               "battery-level-0-symbolic", true);
        if (action != "Notify") {
            clock_.cancel(critical_timer_);
            critical_timer_ = clock_.add_seconds(10, [this, action] {
                critical_timer_ = 0;
                critical_action(action);
                return false;
            });
        }
    } else if (*whole <= low && last_battery_warning < 1) {
        last_battery_warning = 1;
        std::string action = ctx_.get_text("BatteryLowAction", "Notify");
        play_battery_sound(player_, false);
        notify("Battery Low",
               "Battery at " + shown + "%. Connect power source to continue using your device." + remaining(),
               "battery-level-10-symbolic", false);
        if (action != "Notify") do_action_(action);
    } else if (*whole > critical) {
        player_.stop();  // a critical sound still going has nothing to warn of
    }
}

// The charger ends this discharge's warnings: the sound and the last
// notification go with them. No countdown is left to cancel: the 10-second
// one has always fired before the next 60-second run, and when it fires it
// looks for the charger itself.
void BatteryCheck::on_charger() {
    last_battery_warning = 0;
    player_.stop();
    if (shows_pending_) close_when_shown_ = true;
    close_last_notification();
}

void BatteryCheck::close_last_notification() {
    if (!last_notification) return;
    const std::uint32_t id = *last_notification;
    std::weak_ptr<const bool> alive = alive_;
    close_notification(id, [this, alive, id](bool closed) {
        // A failure leaves it recorded: the next run on the charger tries again.
        if (!alive.expired() && closed && last_notification == id) last_notification.reset();
    });
}

// Ten seconds after the critical warning. The charger may have been plugged
// in since, which the next 60-second run would see too late.
void BatteryCheck::critical_action(const std::string& action) {
    std::weak_ptr<const bool> alive = alive_;
    ctx_.read_battery([this, alive, action](const BatteryInfo& info) {
        if (alive.expired()) return;
        if (info.battery_present && info.is_charging) {
            log_line("Power source connected, critical battery action cancelled");
            on_charger();
            return;
        }
        do_action_(action);
    });
}

void BatteryCheck::notify(const char* summary, const std::string& body, const char* icon, bool critical) {
    ++shows_pending_;
    close_when_shown_ = false;
    std::weak_ptr<const bool> alive = alive_;
    show_notification(summary, body, icon, critical ? Urgency::critical : Urgency::normal,
                      [this, alive](std::optional<std::uint32_t> id, const std::string& error) {
                          if (alive.expired()) return;
                          --shows_pending_;
                          if (!id) {
                              // The warning's sound has played and its action still follows.
                              log_line("Error showing notification: " + error);
                              return;
                          }
                          last_notification = id;
                          if (close_when_shown_ && !shows_pending_) {
                              close_when_shown_ = false;
                              close_last_notification();
                          }
                      });
}

}  // namespace pellum::pm

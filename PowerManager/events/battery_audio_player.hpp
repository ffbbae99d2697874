#pragma once
// The battery warning sound: one GStreamer pipeline built at start-up and
// reused for every play.
#include <atomic>
#include <string>

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace pellum::pm {

class BatteryAudioPlayer {
public:
    static constexpr const char* default_sound_path = "/System/Sounds/com.talvex.Corvane.Sounds.LowBattery.mp3";

    // Needs gst_init() first. A pipeline that cannot be built is reported
    // and every play then does nothing.
    explicit BatteryAudioPlayer(std::string sound_path = default_sound_path);
    ~BatteryAudioPlayer();
    BatteryAudioPlayer(const BatteryAudioPlayer&) = delete;
    BatteryAudioPlayer& operator=(const BatteryAudioPlayer&) = delete;

    // Starts the sound from its beginning (cutting short a play under way);
    // false without a pipeline. A sound that cannot be played is reported
    // from the bus.
    bool play_once();
    // Plays now and once more a second later, then stops; returns at once.
    void play_critical();
    // Silences the sound and drops a replay still pending.
    void stop();

    GstElement* pipeline() const { return pipeline_; }
    const std::string& sound_path() const { return sound_path_; }

private:
    void _setup_pipeline();
    void _on_message(GstMessage* message);

    std::string sound_path_;
    GstElement* pipeline_ = nullptr;
    unsigned replay_source_ = 0;  // main loop only
    // Counts stop() calls, so a critical first play still on its way to the
    // worker knows it was silenced meanwhile.
    std::atomic<unsigned> generation_{0};
};

// Plays the critical sequence or a single play.
void play_battery_sound(BatteryAudioPlayer& player, bool is_critical = false);

}  // namespace pellum::pm

#pragma once
// When a reading was taken, so that one taken before the machine slept never
// decides anything after it woke (a battery level from before a night on
// the charger, a player that was playing yesterday).

namespace pellum::pm {

struct TakenAt {
    double monotonic = 0;  // monotonic seconds, which stand still while asleep
    double asleep = 0;     // seconds spent suspended since boot, then
};

TakenAt taken_now();
// A suspend began or ended since `t`: logind said so, or the clocks show time
// spent asleep (a suspend logind did not tell us of).
bool slept_since(const TakenAt& t);
// logind's PrepareForSleep, either way. Any thread.
void note_sleep_boundary();

}  // namespace pellum::pm

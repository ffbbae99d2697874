#include "sleep_stamp.hpp"

#include <atomic>
#include <ctime>

#include "pm_state.hpp"

namespace pellum::pm {
namespace {

std::atomic<double> last_boundary{-1};

double clock_seconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CLOCK_BOOTTIME runs on through a suspend, CLOCK_MONOTONIC does not.
double asleep_seconds() { return clock_seconds(CLOCK_BOOTTIME) - clock_seconds(CLOCK_MONOTONIC); }

}  // namespace

TakenAt taken_now() { return {monotonic_seconds(), asleep_seconds()}; }

bool slept_since(const TakenAt& t) {
    // Half a second: the two clocks are read one after the other.
    return last_boundary.load() >= t.monotonic || asleep_seconds() - t.asleep > 0.5;
}

void note_sleep_boundary() { last_boundary.store(monotonic_seconds()); }

}  // namespace pellum::pm

#pragma once
// A query that can take seconds (a command that hangs, `upower` or
// `wf-info`) asked from the main loop without waiting there. It runs on a
// worker thread of its own, kept for the query's life, one round at a time;
// the answer is posted to the main loop for those who asked. An asker may
// want an answer whose round began no earlier than a given moment (a
// decision wants what holds now, not what held before); an answer whose
// round the machine slept through reaches nobody: a new round is asked.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <utility>
#include <vector>

#include "core/main_loop.hpp"
#include "sleep_stamp.hpp"

namespace pellum::pm {

template <class T>
class BackgroundQuery {
public:
    // `query` runs on the worker; one that throws answers T{} (no reading).
    BackgroundQuery(std::string name, std::function<T()> query)
        : name_(std::move(name)), shared_(std::make_shared<Shared>()) {
        shared_->query = std::move(query);
    }
    ~BackgroundQuery() {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stop = true;
        }
        shared_->wake.notify_one();
    }
    BackgroundQuery(const BackgroundQuery&) = delete;
    BackgroundQuery& operator=(const BackgroundQuery&) = delete;

    // Main loop only. `then` runs on the main loop with the answer of a round
    // that began at `fresh_from` (monotonic seconds) or later; with 0, a round
    // on its way serves. A round is started unless one is on its way (then
    // the next follows it when that one is too old).
    void ask(std::function<void(const T&)> then, double fresh_from = 0) {
        waiting_.push_back({std::move(then), fresh_from});
        start_round();
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        bool asked = false, running = false, stop = false;
        std::function<T()> query;
    };
    struct Waiter {
        std::function<void(const T&)> then;
        double fresh_from;
    };

    void start_round() {
        if (!started_ && !start()) {
            // No thread (a thread limit): nobody waits for good; each gets
            // no reading, and the next ask tries to start one again.
            for (auto& w : std::exchange(waiting_, {}))
                post_to_main(alive_, [then = std::move(w.then)] { then(T{}); });
            return;
        }
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->asked || shared_->running) return;
            shared_->asked = true;
        }
        shared_->wake.notify_one();
    }

    bool start() {
        std::weak_ptr<const bool> alive = alive_;
        started_ = run_worker(name_, [shared = shared_, alive, name = name_, self = this] {
            // Told apart from the main thread in the process's thread list.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            for (;;) {
                {
                    std::unique_lock lock(shared->mutex);
                    shared->wake.wait(lock, [&] { return shared->asked || shared->stop; });
                    if (shared->stop) return;
                    shared->asked = false;
                    shared->running = true;
                }
                const TakenAt taken = taken_now();
                T answer{};
                guarded(name, [&] { answer = shared->query(); });
                {
                    std::lock_guard lock(shared->mutex);
                    shared->running = false;
                }
                post_to_main(alive, [self, taken, answer = std::move(answer)] { self->answered(answer, taken); });
            }
        });
        return started_;
    }

    void answered(const T& answer, const TakenAt& taken) {
        const bool slept = slept_since(taken);
        std::vector<Waiter> later;
        for (auto& w : std::exchange(waiting_, {})) {
            if (slept || taken.monotonic < w.fresh_from) later.push_back(std::move(w));
            else guarded(name_, [&] { w.then(answer); });
        }
        for (auto& w : later) waiting_.push_back(std::move(w));
        if (!waiting_.empty()) start_round();
    }

    std::string name_;
    std::shared_ptr<Shared> shared_;
    AliveToken alive_ = make_alive_token();
    bool started_ = false;
    std::vector<Waiter> waiting_;  // main loop only
};

}  // namespace pellum::pm

#pragma once
// A query that can take seconds (a bus call to a peer that does not answer,
// a command that hangs) asked from the main loop without waiting there. It
// runs on a worker thread of its own, kept for the query's life, one round
// at a time. Its answer is kept as the latest one, which the main loop
// reads when it next decides; an asker that wants to go on with the answer
// gets it posted to the main loop. A round nobody waits for wakes only the
// worker, so an idle second costs one wake-up more than asking in place.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/main_loop.hpp"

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

    // Main loop only. Starts a round unless one is on its way; `then`, when
    // given, runs on the main loop with the answer of that round.
    void ask(std::function<void(const T&)> then = {}) {
        if (then) waiting_.push_back(std::move(then));
        if (!started_) start();
        {
            std::lock_guard lock(shared_->mutex);
            if (!waiting_.empty()) shared_->post = true;
            if (shared_->asked || shared_->running) return;
            shared_->asked = true;
        }
        shared_->wake.notify_one();
    }
    // The answer of the last round that ended since the last forget(), if any.
    std::optional<T> latest() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->latest;
    }
    // Answers so far no longer count, nor that of a round now on its way.
    void forget() {
        std::lock_guard lock(shared_->mutex);
        shared_->latest.reset();
        ++shared_->generation;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        bool asked = false, running = false, post = false, stop = false;
        unsigned generation = 0;
        std::optional<T> latest;
        std::function<T()> query;
    };

    void start() {
        started_ = true;
        std::weak_ptr<const bool> alive = alive_;
        std::thread([shared = shared_, alive, name = name_, self = this] {
            // Told apart from the main thread in the process's thread list.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            for (;;) {
                unsigned generation = 0;
                {
                    std::unique_lock lock(shared->mutex);
                    shared->wake.wait(lock, [&] { return shared->asked || shared->stop; });
                    if (shared->stop) return;
                    shared->asked = false;
                    shared->running = true;
                    generation = shared->generation;
                }
                T answer{};
                guarded(name, [&] { answer = shared->query(); });
                bool post = false;
                {
                    std::lock_guard lock(shared->mutex);
                    shared->running = false;
                    if (generation == shared->generation) shared->latest = answer;
                    post = std::exchange(shared->post, false);
                }
                if (post) post_to_main(alive, [self, answer = std::move(answer)] { self->answered(answer); });
            }
        }).detach();
    }

    void answered(const T& answer) {
        auto waiting = std::exchange(waiting_, {});
        for (auto& then : waiting) guarded(name_, [&] { then(answer); });
    }

    std::string name_;
    std::shared_ptr<Shared> shared_;
    AliveToken alive_ = make_alive_token();
    bool started_ = false;
    std::vector<std::function<void(const T&)>> waiting_;  // main loop only
};

}  // namespace pellum::pm

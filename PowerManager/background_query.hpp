#pragma once
// A query that can take seconds (a bus call to a peer that does not answer,
// a command that hangs) asked from the main loop without waiting there. It
// runs on a worker thread of its own, kept for the query's life so that an
// idle second costs one wake-up, not a thread; one round at a time; the
// answer comes back to the main loop.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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

    // Main loop only. Starts a round unless one is on its way; `then` runs on
    // the main loop with the answer of that round.
    void ask(std::function<void(const T&)> then) {
        waiting_.push_back(std::move(then));
        if (busy_) return;
        busy_ = true;
        if (!started_) start();
        {
            std::lock_guard lock(shared_->mutex);
            shared_->asked = true;
        }
        shared_->wake.notify_one();
    }
    // A round is on its way (main loop only).
    bool busy() const { return busy_; }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        bool asked = false, stop = false;
        std::function<T()> query;
    };

    void start() {
        started_ = true;
        std::weak_ptr<const bool> alive = alive_;
        std::thread([shared = shared_, alive, name = name_, self = this] {
            for (;;) {
                {
                    std::unique_lock lock(shared->mutex);
                    shared->wake.wait(lock, [&] { return shared->asked || shared->stop; });
                    if (shared->stop) return;
                    shared->asked = false;
                }
                T answer{};
                guarded(name, [&] { answer = shared->query(); });
                post_to_main(alive, [self, answer = std::move(answer)] { self->answered(answer); });
            }
        }).detach();
    }

    void answered(const T& answer) {
        busy_ = false;
        auto waiting = std::exchange(waiting_, {});
        for (auto& then : waiting) guarded(name_, [&] { then(answer); });
    }

    std::string name_;
    std::shared_ptr<Shared> shared_;
    AliveToken alive_ = make_alive_token();
    bool started_ = false, busy_ = false;
    std::vector<std::function<void(const T&)>> waiting_;
};

}  // namespace pellum::pm

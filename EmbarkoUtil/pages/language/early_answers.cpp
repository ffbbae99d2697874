#include "pages/language/early_answers.hpp"

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/main_loop.hpp"
#include "pages/keyboard/keyboard_catalogue.hpp"
#include "pages/language/language_step.hpp"

namespace early_answers {
namespace {

std::mutex pending_lock;
std::map<std::vector<std::string>, std::future<pellum::RunResult>>& pending() {
    static auto* runs = new std::map<std::vector<std::string>, std::future<pellum::RunResult>>;
    return *runs;
}

}  // namespace

void start(const std::vector<std::string>& argv, const pellum::RunOptions& opts) {
    auto promise = std::make_shared<std::promise<pellum::RunResult>>();
    {
        std::lock_guard<std::mutex> lock(pending_lock);
        if (pending().count(argv)) return;
        pending().emplace(argv, promise->get_future());
    }
    const bool started = pellum::run_worker("early " + argv.front(), [promise, argv, opts] {
        try {
            promise->set_value(pellum::run(argv, opts));
        } catch (...) {
            // The taker gets the error as the run on the main loop would have given it.
            promise->set_exception(std::current_exception());
        }
    });
    if (started) return;
    // No thread: no early answer, so the taker runs the command itself.
    std::lock_guard<std::mutex> lock(pending_lock);
    pending().erase(argv);
}

pellum::RunResult take_or_run(const std::vector<std::string>& argv, const pellum::RunOptions& opts) {
    std::future<pellum::RunResult> run;
    {
        std::lock_guard<std::mutex> lock(pending_lock);
        auto it = pending().find(argv);
        if (it != pending().end()) {
            run = std::move(it->second);
            pending().erase(it);
        }
    }
    return run.valid() ? run.get() : pellum::run(argv, opts);
}

std::optional<pellum::RunResult> take_if_done(const std::vector<std::string>& argv) {
    std::future<pellum::RunResult> run;
    {
        std::lock_guard<std::mutex> lock(pending_lock);
        auto it = pending().find(argv);
        if (it == pending().end() || it->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return std::nullopt;
        run = std::move(it->second);
        pending().erase(it);
    }
    return run.get();
}

void start_first_pages() {
    // The container switches the wizard to English before it builds the
    // pages; the commands get the environment they would have had then.
    const std::vector<std::string> english = {"LANG=en_US.UTF-8", "LANGUAGE=en:en"};
    LanguageStep::start_early_queries(english);
    keyboard_catalogue::start_early_queries(english);
}

}  // namespace early_answers

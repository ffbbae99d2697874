/*
 * Replaces pthread_create for the whole process and makes chosen starts return EAGAIN. A start is
 * first attributed by the library its routine lives in, then a failure is taken from the counter
 * or the trigger file; other starts go on to the next pthread_create in the lookup order.
 */
#include "thread_faults.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

namespace {

std::atomic<int> failures_due{0};

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFn next_create() {
    // RTLD_NEXT skips this definition; a plain call would recurse.
    static CreateFn next = reinterpret_cast<CreateFn>(::dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

// std::thread's start routine lives in libstdc++; GLib's threads do not.
bool started_by_std_thread(void* (*routine)(void*)) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(routine), &info) == 0 || info.dli_fname == nullptr) return false;
    return std::strstr(info.dli_fname, "libstdc++") != nullptr;
}

bool take_failure() {
    // A lost race reloads due and tests it again, so threads starting together never take the same
    // failure.
    for (int due = failures_due.load(); due > 0;)
        if (failures_due.compare_exchange_weak(due, due - 1)) return true;
    const char* trigger = std::getenv("PELLUM_FAIL_THREADS_FILE");
    // unlink tests and claims in one step, so one file fails one start.
    return trigger != nullptr && *trigger != '\0' && ::unlink(trigger) == 0;
}

}  // namespace

namespace pellum::test {
void fail_std_thread_starts(int n) { failures_due.store(n); }
int pending_std_thread_failures() { return failures_due.load(); }
}  // namespace pellum::test

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
    // The origin is tested first, so a GLib thread uses up no failure.
    if (started_by_std_thread(routine) && take_failure()) return EAGAIN;
    CreateFn next = next_create();
    if (next == nullptr) return EAGAIN;
    return next(thread, attr, routine, arg);
}

#include "core/foundation/background_work.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tesset::BackgroundWork {

namespace {

// The threads started here. Made once and never destroyed, so a thread that ends while the process
// exits finds it.
struct Background {
    std::mutex mutex;
    std::vector<std::thread> threads;  // joined before a fork, by awaitAll and once ended
    std::vector<std::thread::id> ended;
};

// Notes that the calling thread's work is done, so the next start or wait joins it.
void markEnded(Background& shared) noexcept {
    std::lock_guard lock(shared.mutex);
    try {
        shared.ended.push_back(std::this_thread::get_id());
    } catch (const std::exception&) {
        // joined at the next fork or wait instead
    }
}

// Joins the threads that have ended their work, so a long-lived process keeps none.
void joinEnded(Background& shared) {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(shared.mutex);
        auto& all = shared.threads;
        for (auto it = all.begin(); it != all.end();) {
            if (std::find(shared.ended.begin(), shared.ended.end(), it->get_id()) == shared.ended.end()) {
                ++it;
                continue;
            }
            done.push_back(std::move(*it));
            it = all.erase(it);
        }
        shared.ended.clear();
    }
    for (auto& thread : done) thread.join();
}

// Joins every thread. Called before a fork: a thread caught at the fork holding a lock of the
// allocator (or any other) would leave the child stuck on it.
void joinAll(Background& shared) {
    for (;;) {
        std::vector<std::thread> running;
        {
            std::lock_guard lock(shared.mutex);
            running.swap(shared.threads);
            shared.ended.clear();
        }
        if (running.empty()) return;
        for (auto& thread : running) thread.join();
    }
}

Background& background() {
    static Background* const shared = [] {
        auto* made = new Background;
        ::pthread_atfork(
            [] {
                Background& b = background();
                for (;;) {
                    joinAll(b);
                    b.mutex.lock();
                    if (b.threads.empty()) return;  // held locked across the fork
                    b.mutex.unlock();
                }
            },
            [] { background().mutex.unlock(); }, [] { background().mutex.unlock(); });
        return made;
    }();
    return *shared;
}

}  // namespace

bool start(const std::function<void()>& work) noexcept {
    try {
        Background& shared = background();
        joinEnded(shared);
        std::lock_guard lock(shared.mutex);
        shared.threads.emplace_back([work, &shared] {
            work();
            markEnded(shared);
        });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void awaitAll() { joinAll(background()); }

}  // namespace tesset::BackgroundWork

#pragma once
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <exception>
#include <thread>
#include <vector>

namespace tesset::ParallelWork {

// Starts up to `count` threads running `serve` into `threads`. Those the system refuses (a process
// or memory limit) are done without: when none could start, `serve` runs once on the calling
// thread before this returns. Whoever serves takes work until none is left, so the work is done
// either way.
template <class Serve>
void startWorkers(std::vector<std::thread>& threads, int count, const Serve& serve) {
    threads.reserve(static_cast<size_t>(std::max(count, 1)));
    for (int t = 0; t < count; ++t) {
        try {
            threads.emplace_back(serve);
        } catch (const std::exception&) {
            break;
        }
    }
    if (threads.empty()) serve();
}

// Calls work(i) once for every i in [0, count) on up to `width` dedicated threads (one when
// width < 2), handing out indexes in ascending order, and returns after every call has returned.
// Only when no thread can start does the calling thread do the work.
void run(int count, int width, const std::function<void(int)>& work);

// Calls work(task, more) for every task in `tasks` and for every task a call appends to `more`,
// on up to `width` dedicated threads (the calling thread only when none can start), newest task
// first, so that a tree is walked depth first and few tasks wait; returns after every call has
// returned. A task is destroyed once its call has returned.
template <class Task>
void spread(std::vector<Task> tasks, int width, const std::function<void(Task&, std::vector<Task>&)>& work) {
    if (tasks.empty()) return;
    std::mutex lock;
    std::condition_variable waiting;  // tasks were added, or the last one is done
    int busy = 0;
    const auto serve = [&] {
        std::vector<Task> found;
        std::unique_lock guard(lock);
        for (;;) {
            waiting.wait(guard, [&] { return !tasks.empty() || busy == 0; });
            if (tasks.empty()) return;
            {
                Task task = std::move(tasks.back());
                tasks.pop_back();
                ++busy;
                guard.unlock();
                work(task, found);
            }
            guard.lock();
            --busy;
            const size_t added = found.size();
            for (auto& next : found) tasks.push_back(std::move(next));
            found.clear();
            if (tasks.empty() && busy == 0) {
                waiting.notify_all();
                return;
            }
            // This thread takes one of them itself; one more wakes for each of the others.
            for (size_t i = 1; i < added; ++i) waiting.notify_one();
        }
    };
    std::vector<std::thread> threads;
    startWorkers(threads, std::max(width, 1), serve);
    for (auto& thread : threads) thread.join();
}

}  // namespace tesset::ParallelWork

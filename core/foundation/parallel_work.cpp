/*
 * Feeds indexes from one locked counter to threads that each take the next one when free, then
 * joins them.
 */
#include "core/foundation/parallel_work.h"

#include "core/foundation/locked_box.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace tesset::ParallelWork {

void run(int count, int width, const std::function<void(int)>& work) {
    if (count < 1) return;
    const int threads = width < 2 ? 1 : std::min(count, width);
    LockedBox<int> next{0};
    const auto serve = [&] {
        for (;;) {
            const int index = next.withLock([](int& value) { return value++; });
            if (index >= count) return;
            // An exception must not leave `work`: escaping a worker thread, it would end the whole
            // program.
            work(index);
        }
    };
    std::vector<std::thread> workers;
    startWorkers(workers, threads, serve);
    for (auto& worker : workers) worker.join();
}

}  // namespace tesset::ParallelWork

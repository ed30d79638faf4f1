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
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (;;) {
                const int index = next.withLock([](int& value) { return value++; });
                if (index >= count) return;
                work(index);
            }
        });
    }
    for (auto& worker : workers) worker.join();
}

}  // namespace tesset::ParallelWork

#pragma once
#include <functional>

namespace tesset::BackgroundWork {

// Work a caller hands off so as not to wait for it (flushing a receipt, making pages ready), each
// piece on a thread of its own. A thread whose work has ended is joined by the next start or wait;
// a fork first waits for all of them, so the child finds no lock held by one caught half-way.

// Runs `work` on a new thread; false, with `work` not run, when no thread can be had.
bool start(const std::function<void()>& work) noexcept;
// Waits until the work of every thread started here has ended.
void awaitAll();

}  // namespace tesset::BackgroundWork

#include "platform/image_source_budget.h"

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tesset::platform::detail {

namespace {

// The budget's bytes left; waiters are served in the order they came, so a large picture is not
// passed over for ever by small ones.
struct Budget {
    std::mutex lock;
    std::condition_variable returned;
    int64_t left = ImageSource::decodeBudgetBytes;
    uint64_t nextTicket = 0;
    uint64_t serving = 0;
};

Budget& budget() {
    static Budget shared;
    return shared;
}

DecodeBudgetHooks budgetHooks{nullptr, nullptr};
std::atomic<double> deadlineScale{1.0};

}  // namespace

void setDecodeBudgetHooks(DecodeBudgetHooks hooks) { budgetHooks = hooks; }

double threadProcessorSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double decodeDeadline(int64_t pixels) {
    // A second to start, and 25 ms a megapixel: libjpeg reads a progressive 50-megapixel picture
    // in well under a second, libpng inflates one in about one.
    return threadProcessorSeconds() + deadlineScale.load() * (1.0 + 0.025 * static_cast<double>(pixels) / 1e6);
}

void scaleDecodeDeadlines(double factor) { deadlineScale = factor; }

bool takeDecodeBytes(int64_t bytes) {
    if (bytes < 0 || bytes > ImageSource::decodeBudgetBytes) return false;
    if (budgetHooks.take) return budgetHooks.take(bytes);
    Budget& b = budget();
    std::unique_lock guard(b.lock);
    const uint64_t ticket = b.nextTicket++;
    b.returned.wait(guard, [&] { return b.serving == ticket && b.left >= bytes; });
    b.left -= bytes;
    b.serving += 1;
    b.returned.notify_all();
    return true;
}

void returnDecodeBytes(int64_t bytes) {
    if (bytes <= 0) return;
    if (budgetHooks.give) return budgetHooks.give(bytes);
    Budget& b = budget();
    {
        std::lock_guard guard(b.lock);
        b.left += bytes;
    }
    b.returned.notify_all();
}

}  // namespace tesset::platform::detail

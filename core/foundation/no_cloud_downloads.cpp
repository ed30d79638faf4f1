/*
 * Keeps one process-wide depth under a mutex: two overlapping enters make it 2, and isOff stays
 * true until both leaves bring it back to 0.
 */
#include "core/foundation/no_cloud_downloads.h"

#include <mutex>

namespace tesset::NoCloudDownloads {

namespace {
std::mutex lock;
int depth = 0;
}  // namespace

void detail::enter() {
    std::lock_guard guard(lock);
    ++depth;
}

void detail::leave() {
    std::lock_guard guard(lock);
    --depth;
}

bool isOff() {
    std::lock_guard guard(lock);
    return depth > 0;
}

}  // namespace tesset::NoCloudDownloads

#pragma once
#include <mutex>

namespace tesset {

// Work done once for every caller, the others waiting for it; work that throws is done again by the
// next caller. (std::call_once left by an exception can hang or crash the next caller here.)
class Once {
public:
    template <typename Work>
    void run(Work&& work) {
        const std::lock_guard held(lock_);
        if (done_) return;
        work();
        done_ = true;
    }

private:
    std::mutex lock_;
    bool done_ = false;
};

}  // namespace tesset

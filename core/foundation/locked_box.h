#pragma once
#include <mutex>
#include <utility>

namespace tesset {

// A value guarded by its own plain lock; shared by reference between threads.
template <typename Value>
class LockedBox {
public:
    explicit LockedBox(Value initial = Value{}) : stored(std::move(initial)) {}
    LockedBox(const LockedBox&) = delete;
    LockedBox& operator=(const LockedBox&) = delete;

    Value get() const {
        std::lock_guard guard(lock);
        return stored;
    }
    void set(Value value) {
        std::lock_guard guard(lock);
        stored = std::move(value);
    }
    // Runs `body` with the stored value under the lock and returns what it returns.
    template <typename Body>
    auto withLock(Body&& body) {
        std::lock_guard guard(lock);
        return body(stored);
    }

    mutable std::mutex lock;
    Value stored;
};

}  // namespace tesset

#pragma once
#include "core/foundation/locked_box.h"

namespace tesset {

// A shared cancellation flag: once cancelled, it stays cancelled.
class CancelFlag {
public:
    CancelFlag() = default;
    CancelFlag(const CancelFlag&) = delete;
    CancelFlag& operator=(const CancelFlag&) = delete;

    bool isCancelled() const { return box_.get(); }
    void cancel() { box_.set(true); }

private:
    LockedBox<bool> box_{false};
};

}  // namespace tesset

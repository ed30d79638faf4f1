#pragma once
#include "core/records/run_receipt.h"

#include <optional>
#include <string>

namespace tesset {

// One attempt to put a moved item back.
struct RestoreResult {
    MoveOutcome outcome;
    std::optional<std::string> error;  // absent when the item is back, else the sentence why not

    bool operator==(const RestoreResult&) const = default;
};

}  // namespace tesset

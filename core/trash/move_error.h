#pragma once
#include "core/foundation/error.h"

#include <string>

namespace tesset {

// The errors of moving and putting back, each with its fixed sentence as what().
class MoveError : public Error {
public:
    enum class Kind { trashGaveNoLocation, notMoved, originalExists, trashedItemMissing, trashedItemReplaced };

    explicit MoveError(Kind kind) : Error(description(kind)), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    static std::string description(Kind kind);

    bool operator==(const MoveError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

}  // namespace tesset

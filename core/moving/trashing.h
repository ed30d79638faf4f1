#pragma once
#include <filesystem>

namespace tesset {

// Takes an item out of the way. Movers hold a Trashing and never ask which back-end it is.
class Trashing {
public:
    virtual ~Trashing() = default;
    // Moves the item and returns the path where it now lies (its real new path, which receipts
    // record). Throws an exception whose what() is the sentence a run records; the item is then
    // where it was, as far as the back-end can tell.
    virtual std::filesystem::path moveToTrash(const std::filesystem::path& item) = 0;
};

}  // namespace tesset

#pragma once
#include "core/trash/trashing.h"

#include <memory>
#include <set>
#include <string>

namespace tesset {

// Sends the chosen items to one back-end (meant to be the Finder) and every other item to the usual one.
struct RoutedTrash : Trashing {
    std::shared_ptr<Trashing> usual;
    std::shared_ptr<Trashing> finder;
    std::set<std::string> viaFinder;  // ProtectionPolicy::key of the items that go to `finder`

    RoutedTrash(std::shared_ptr<Trashing> usual, std::shared_ptr<Trashing> finder, std::set<std::string> viaFinder)
        : usual(std::move(usual)), finder(std::move(finder)), viaFinder(std::move(viaFinder)) {}

    // What the chosen back-end returns or throws, unchanged.
    std::filesystem::path moveToTrash(const std::filesystem::path& item) override;
    std::filesystem::path moveToTrashNoting(const std::filesystem::path& item, MoveNotes& notes) override;
    std::filesystem::path moveToTrashFrom(platform::OpenedItem& item, MoveNotes& notes) override;
};

}  // namespace tesset

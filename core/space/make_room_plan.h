#pragma once
#include "core/scan/cleanup_item.h"
#include "core/scan/found_files.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// One kind of thing to let go of, with what it holds.
struct MakeRoomStep {
    // Cheapest loss first; this is also the order of steps in a plan.
    enum class Kind { trash, nothingNeedsIt, installers, downloadsAgain, bigThings, caches };
    static constexpr std::array<Kind, 6> allKinds{Kind::trash,          Kind::nothingNeedsIt, Kind::installers,
                                                  Kind::downloadsAgain, Kind::bigThings,      Kind::caches};

    Kind kind = Kind::trash;
    int64_t bytes = 0;
    int64_t count = 0;

    std::string id() const;
    std::string title() const;
    std::string cost() const;

    bool operator==(const MakeRoomStep&) const = default;
};

std::string toString(MakeRoomStep::Kind kind);
std::optional<MakeRoomStep::Kind> parseMakeRoomStepKind(std::string_view raw);
std::string title(MakeRoomStep::Kind kind);
std::string cost(MakeRoomStep::Kind kind);

struct MakeRoomPlan {
    int64_t targetFree = 0;
    int64_t free = 0;
    std::vector<MakeRoomStep> steps;  // in kind order
    int64_t shortBy = 0;              // still missing after every chosen step; never negative
    bool bigThingsNotLooked = false;  // no big-file list was passed

    // The gap, or 0 when there is none.
    int64_t needed() const;
    bool hasEnoughAlready() const;

    bool operator==(const MakeRoomPlan&) const = default;
};

// Which kinds of things to let go of, in order, to reach a wanted amount of free space. Only counts.
namespace MakeRoom {

// Whole kinds in order, the Trash first whenever it holds anything, until the gap is met (the last
// kind taken may overshoot). Items that can't move to the Trash count nowhere; sums saturate.
MakeRoomPlan plan(int64_t targetFree, int64_t free, int64_t inTrash, int64_t trashCount,
                  const std::vector<CleanupItem>& items, const std::optional<std::vector<InstallerFile>>& installers,
                  const std::optional<std::vector<BigFile>>& bigFiles);

// 15 percent of the disk, rounded toward zero.
int64_t usualGoal(int64_t totalBytes);

}  // namespace MakeRoom

}  // namespace tesset

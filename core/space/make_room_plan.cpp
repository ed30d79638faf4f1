/*
 * Builds a list of steps that would bring free space up to a target. Everything that could go is
 * first gathered into one candidate per kind, and the candidates are then taken in their fixed
 * order until the gap is closed. Whatever the steps can't cover is reported as a shortfall. The
 * wording and raw text of each kind come from a single table.
 */
#include "core/space/make_room_plan.h"

#include "core/foundation/saturating.h"

#include <limits>

namespace tesset {

namespace {

using Kind = MakeRoomStep::Kind;

struct KindRow {
    Kind kind;
    const char* raw;
    const char* title;
    const char* cost;
};

constexpr KindRow kindRows[] = {
    {Kind::trash, "trash", "Already in the Trash", "You moved these already. Emptying can't be undone."},
    {Kind::nothingNeedsIt, "nothingNeedsIt", "What nothing needs", "Nothing uses these any more."},
    {Kind::installers, "installers", "Installers and unfinished downloads",
     "Their apps are installed, or they never finished. Download them again if you need one."},
    {Kind::downloadsAgain, "downloadsAgain", "What downloads again", "You'll need the internet to get these back."},
    {Kind::bigThings, "bigThings", "Your big files", "Your own files, so only you can say. Nothing is chosen for you."},
    {Kind::caches, "caches", "Caches", "Apps make these again as you use them, so this room doesn't last."},
};

// A kind without a row gets the first one, so the reference returned is valid in any case.
const KindRow& row(Kind kind) {
    for (const KindRow& r : kindRows) {
        if (r.kind == kind) return r;
    }
    return kindRows[0];
}

using Saturating::add;
using Saturating::difference;

// The kind of step a movable item belongs to; none for reinstall, gone or no comeback.
std::optional<Kind> stepOf(const CleanupItem& item) {
    if (!item.comeback) return std::nullopt;
    switch (*item.comeback) {
    case Comeback::nothing: return Kind::nothingNeedsIt;
    case Comeback::download: return Kind::downloadsAgain;
    // Both are made again without a download, so they share a step.
    case Comeback::byItself:
    case Comeback::rebuild: return Kind::caches;
    case Comeback::reinstall:
    case Comeback::gone: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string toString(Kind kind) { return row(kind).raw; }

std::optional<Kind> parseMakeRoomStepKind(std::string_view raw) {
    for (const KindRow& r : kindRows) {
        if (raw == r.raw) return r.kind;
    }
    return std::nullopt;
}

std::string title(Kind kind) { return row(kind).title; }
std::string cost(Kind kind) { return row(kind).cost; }

std::string MakeRoomStep::id() const { return toString(kind); }
std::string MakeRoomStep::title() const { return tesset::title(kind); }
std::string MakeRoomStep::cost() const { return tesset::cost(kind); }

int64_t MakeRoomPlan::needed() const {
    const int64_t gap = difference(targetFree, free);
    return gap > 0 ? gap : 0;
}

// True exactly when needed() is 0.
bool MakeRoomPlan::hasEnoughAlready() const { return difference(targetFree, free) <= 0; }

namespace MakeRoom {

MakeRoomPlan plan(int64_t targetFree, int64_t free, int64_t inTrash, int64_t trashCount,
                  const std::vector<CleanupItem>& items, const std::optional<std::vector<InstallerFile>>& installers,
                  const std::optional<std::vector<BigFile>>& bigFiles) {
    std::array<MakeRoomStep, MakeRoomStep::allKinds.size()> candidates;
    // take() finds a candidate by the enum's value, so allKinds must list the kinds in the order
    // the enum declares them; otherwise bytes would land under the wrong kind.
    for (size_t i = 0; i < candidates.size(); ++i) candidates[i].kind = MakeRoomStep::allKinds[i];
    auto take = [&](Kind kind, int64_t bytes) {
        MakeRoomStep& step = candidates[static_cast<size_t>(kind)];
        step.bytes = add(step.bytes, bytes);
        ++step.count;
    };
    candidates[static_cast<size_t>(Kind::trash)].bytes = inTrash;
    candidates[static_cast<size_t>(Kind::trash)].count = trashCount;
    for (const CleanupItem& item : items) {
        if (!item.canMoveToTrash()) continue;
        // An item without a size adds 0 bytes but still counts as one.
        if (auto kind = stepOf(item)) take(*kind, item.size ? item.size->freeableBytes : 0);
    }
    if (installers) {
        for (const InstallerFile& installer : *installers) {
            if (installer.suggested) take(Kind::installers, installer.facts.size);
        }
    }
    if (bigFiles) {
        for (const BigFile& file : *bigFiles) take(Kind::bigThings, file.facts.size);
    }

    MakeRoomPlan result{targetFree, free, {}, 0, !bigFiles.has_value()};
    const int64_t gap = difference(targetFree, free);
    if (gap <= 0) return result;
    int64_t running = 0;
    for (const MakeRoomStep& step : candidates) {
        // Kinds with nothing to free are left out, even when their count isn't 0.
        if (step.bytes < 1) continue;
        // The Trash is listed whenever it holds something; the others only while the gap is open.
        // For a gap of 10 GB and steps of 4, 7 and 3 GB in that order, the first two are taken and
        // reach 11, and the third is skipped. A step is taken whole, so the sum may pass the gap.
        if (step.kind != Kind::trash && running >= gap) continue;
        result.steps.push_back(step);
        running = add(running, step.bytes);
    }
    const int64_t missing = difference(gap, running);
    result.shortBy = missing > 0 ? missing : 0;
    return result;
}

// 15 percent, rounded down: 1,000,000,000,000 bytes give 150,000,000,000. The product is formed in
// 128 bits because 64 would overflow for very large totals.
int64_t usualGoal(int64_t totalBytes) { return static_cast<int64_t>(static_cast<__int128>(totalBytes) * 15 / 100); }

}  // namespace MakeRoom

}  // namespace tesset

#include "core/emptying/recorded_removal.h"

#include "core/foundation/error.h"
#include "platform/file_operations.h"

#include <algorithm>
#include <chrono>

namespace tesset::RecordedRemoval {

namespace {
constexpr std::string_view wholeTrashRun = "empty-all-";
}

std::optional<RemovalJournal::Removal> remove(platform::OpenedItem& item, const TrashEmptier& emptier,
                                              const LogEntry& emptied) {
    const std::string removing = platform::OpenedItem::newRemovingName();
    std::optional<RemovalJournal::Removal> record;
    if (emptier.log)
        record.emplace(RemovalJournal::inSupportDirectory(emptier.log->directory).record(item, removing, emptied));
    try {
        emptier.remove(item, removing);
    } catch (...) {
        if (record && !item.name().starts_with(platform::FileOperations::removingPrefix)) record->done();
        throw;
    }
    return record;
}

void logRemoved(const TrashEmptier& emptier, std::vector<RemovalJournal::Removal>& records,
                const std::vector<LogEntry>& lines) {
    if (!emptier.log || lines.empty()) return;
    try {
        emptier.log->append(lines, true);
    } catch (const std::exception&) {
        records.clear();  // still recorded, line and all, for the finisher
        return;
    }
    for (auto& record : records) record.done();
    records.clear();
}

LogEntry wholeTrashLine(const std::vector<TrashEntry>& removed, Date date) {
    const auto count = removed.size();
    LogEntry line;
    line.date = date;
    line.runID = std::string(wholeTrashRun) + std::to_string(IsoDate::toUnix(line.date));
    line.kind = LogEntry::Kind::emptied;
    line.title = "Emptied the whole Trash: " + std::to_string(count) + " item" + (count == 1 ? "" : "s");
    line.bytes = EmptyAllResult{removed, {}}.removedBytes();
    return line;
}

namespace {

// Emptyings begun in one second would share a run ID: a finisher would then take one's summary for
// the removals of another that was stopped before its own, and log them nowhere.
Date unusedSecond(const TrashEmptier& emptier, Date from) {
    if (!emptier.log) return from;
    return RemovalJournal::inSupportDirectory(emptier.log->directory).unusedRunSecond(wholeTrashRun, from);
}

}  // namespace

WholeTrash::WholeTrash(const TrashEmptier& emptier) : emptier_(emptier), begun_(unusedSecond(emptier, IsoDate::now())) {}

LogEntry WholeTrash::ownLine(const TrashEntry& entry) const {
    LogEntry own = wholeTrashLine({entry}, begun_);
    own.trashedPath = entry.path;
    return own;
}

void WholeTrash::remove(platform::OpenedItem& item, const TrashEntry& entry) {
    const auto keep = [&](std::optional<RemovalJournal::Removal>&& record) {
        if (record) held_.push_back(std::move(*record));
        batch_.push_back(entry);
    };
    try {
        keep(RecordedRemoval::remove(item, emptier_, ownLine(entry)));
    } catch (const Error&) {
        // No room for its record while the others are held (a full disk): they are logged first.
        if (held_.empty()) throw;
        logSummary();
        keep(RecordedRemoval::remove(item, emptier_, ownLine(entry)));
    }
}

void WholeTrash::logSummary() {
    if (batch_.empty()) return;
    logRemoved(emptier_, held_, {wholeTrashLine(batch_, begun_)});
    batch_.clear();
    // The next summary must not be taken for this one.
    begun_ = unusedSecond(emptier_, std::max(IsoDate::now(), begun_ + std::chrono::seconds(1)));
}

}  // namespace tesset::RecordedRemoval

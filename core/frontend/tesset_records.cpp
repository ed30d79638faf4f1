/*
 * Counts what a support directory's record files take up, and deletes those the options name while
 * sparing the records a run's items still depend on. `inventory` and `wipe` share the same parts:
 * `requiredRunIDs` finds runs whose records must stay, `receiptFiles` lists the receipts with
 * their run IDs, and the caller passes in further needed IDs. `inventory` only reads. `wipe` takes
 * the run lock first, decides what stays before it deletes anything, then clears receipts, log
 * lines and the remaining files in that order.
 */
#include "core/frontend/tesset_records.h"

#include "core/foundation/file_system.h"
#include "core/foundation/json_io.h"
#include "core/foundation/state_file.h"
#include "core/foundation/run_lock.h"
#include "core/records/action_log.h"
#include "core/emptying/run_history.h"
#include "core/schedule/schedule_store.h"
#include "core/space/growth_store.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset::TessetRecords {

namespace fs = std::filesystem;

namespace {

const char* logName = "actions.jsonl";
const char* receiptsName = "receipts";
const char* reinstallName = "reinstall-state.json";
const char* sizeCacheName = "size-cache.json";
const char* homebrewCacheName = "homebrew-cleanup.json";

// Uses lstat, so a link counts with its own size, which is what deleting the link frees. Any lstat
// failure reads as absent, not only a missing file.
std::optional<int64_t> sizeOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

// Removes the entry itself (a link, never its target); throws with a sentence.
void removeEntry(const fs::path& path) {
    // A file already gone counts as deleted, so one vanishing between the listing and this call
    // doesn't stop a wipe halfway.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw Error("Couldn't delete \"" + path.string() + "\": " + std::strerror(errno) + ".");
    }
}

struct ReceiptFile {
    fs::path path;
    // Taken from the file name without ".json", so it is known even for a receipt that doesn't
    // decode.
    std::string runID;
    int64_t bytes = 0;
    bool decodes = false;
};

// The receipt files (extension exactly "json", not folders), by file name.
std::vector<ReceiptFile> receiptFiles(const fs::path& directory) {
    std::vector<ReceiptFile> files;
    const fs::path folder = directory / receiptsName;
    for (const auto& name : FileSystem::childNames(folder)) {
        fs::path path = folder / name;
        if (path.extension() != ".json") continue;
        struct stat st {};
        // An entry that vanished since the listing is skipped like a folder is.
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        ReceiptFile file{path, path.stem().string(), static_cast<int64_t>(st.st_size), false};
        if (auto text = JsonIO::readFile(path)) {
            if (auto json = JsonIO::decode(*text)) {
                // Text can be valid JSON and still no receipt: `get` then throws, and this one
                // file must not end the whole listing.
                try {
                    (void)json->get<RunReceipt>();
                    file.decodes = true;
                } catch (const std::exception&) {
                    // A receipt that doesn't decode is listed as such (decodes stays false).
                }
            }
        }
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace

// The schedule can name a run that has no item waiting any more, such as its dry run, so its two
// IDs are added separately. Several items of one run give one ID.
std::set<std::string> neededRunIDs(const std::vector<WaitingItem>& waiting, const ScheduleState& state) {
    std::set<std::string> ids;
    for (const auto& item : waiting) ids.insert(item.outcome.runID);
    if (state.dryRunReceiptID) ids.insert(*state.dryRunReceiptID);
    if (state.heldReceiptID) ids.insert(*state.heldReceiptID);
    return ids;
}

// Joins receipts and log through `RunHistory` and looks at the fate of each item. A single item
// held, turned off or unseen is enough to require the whole run, hence the `break`.
std::set<std::string> requiredRunIDs(const std::vector<RunReceipt>& receipts, const std::vector<LogEntry>& log) {
    std::set<std::string> ids;
    for (const auto& entry : RunHistory::entries(receipts, log)) {
        for (const auto& [key, fate] : entry.fates) {
            if (fate.kind == ItemFate::Kind::held || fate.kind == ItemFate::Kind::turnedOff ||
                fate.kind == ItemFate::Kind::unseen) {
                ids.insert(entry.receipt.id);
                break;
            }
        }
    }
    return ids;
}

// Takes no lock, so the numbers can be outdated once a run writes. Missing files count as 0 bytes.
Inventory inventory(const fs::path& directory, const std::set<std::string>& needed) {
    Inventory counts;
    ActionLog log(directory);
    counts.logBytes = sizeOf(directory / logName).value_or(0);
    auto entries = log.entries();
    counts.logEntries = static_cast<int64_t>(entries.size());
    auto required = requiredRunIDs(log.receipts(), entries);
    for (const auto& file : receiptFiles(directory)) {
        ++counts.receipts;
        counts.receiptBytes += file.bytes;
        // Required is tested first, so a run in both sets is counted once. With required {a, b},
        // needed {b, c} and receipts a to d, this gives 4 receipts, 2 required and 1 needed.
        if (required.contains(file.runID)) {
            ++counts.requiredReceipts;
        } else if (needed.contains(file.runID)) {
            ++counts.neededReceipts;
        }
    }
    GrowthStore growth{directory};
    counts.growthBytes = sizeOf(growth.file()).value_or(0);
    counts.growthDays = static_cast<int64_t>(growth.load().samples.size());
    counts.sizeCacheBytes =
        sizeOf(directory / sizeCacheName).value_or(0) + sizeOf(directory / homebrewCacheName).value_or(0);
    return counts;
}

Result wipe(const fs::path& directory, const Options& options, const std::set<std::string>& needed,
            const std::optional<fs::path>& lockFile) {
    // `taken` lives until the function returns, so it spans every deletion below.
    auto taken = RunLock::attempt(lockFile ? *lockFile : ScheduleStore(directory).lockFile());
    if (!taken.lock) throw taken.problem ? WipeError::lockUnavailable(*taken.problem) : WipeError::runInProgress();
    Result result;
    if (options.history) {
        ActionLog log(directory);
        // Worked out while receipts and log are both complete, since the fates come from the two
        // together; computing it after the first deletion could lose a run that must stay.
        auto leave = requiredRunIDs(log.receipts(), log.entries());
        // `forgetNeeded` drops only the caller's IDs. Required runs stay in `leave` whatever the
        // options say.
        if (!options.forgetNeeded) leave.insert(needed.begin(), needed.end());

        for (const auto& file : receiptFiles(directory)) {
            if (leave.contains(file.runID) || !file.decodes) {
                ++result.keptReceipts;
                continue;
            }
            removeEntry(file.path);
            result.freedBytes += file.bytes;
            ++result.removedReceipts;
        }

        const fs::path logPath = directory / logName;
        if (auto text = JsonIO::readFile(logPath)) {
            std::string kept;
            size_t start = 0;
            while (start < text->size()) {
                size_t end = text->find('\n', start);
                if (end == std::string::npos) end = text->size();
                std::string_view line(text->data() + start, end - start);
                start = end + 1;
                // Blank lines are dropped without being counted as removed entries.
                if (line.empty()) continue;
                // Out of memory is no line that doesn't decode: the log then stays as it is.
                const auto entry = StateFile::decoded(logPath, [&]() -> std::optional<LogEntry> {
                    if (auto json = JsonIO::decodeState(line)) return json->get<LogEntry>();
                    return std::nullopt;
                });
                // A line that doesn't decode names no run to keep it for, so unlike such a receipt
                // it is removed.
                if (entry && leave.contains(entry->runID)) {
                    kept.append(line);
                    kept.push_back('\n');
                    ++result.keptEntries;
                } else {
                    ++result.removedEntries;
                }
            }
            // A log of 1000 bytes with 300 bytes of kept lines frees 700. The subtraction is
            // signed because a kept last line without a line feed gains one.
            result.freedBytes += static_cast<int64_t>(text->size()) - static_cast<int64_t>(kept.size());
            // With no line left the log is deleted rather than written empty.
            if (kept.empty()) {
                removeEntry(logPath);
            } else {
                JsonIO::writeAtomically(logPath, kept);
            }
        }

        const fs::path reinstall = directory / reinstallName;
        // The size has to be read before the file goes.
        if (auto size = sizeOf(reinstall)) {
            removeEntry(reinstall);
            result.freedBytes += *size;
        }

        // The schedule must not go on naming receipts this wipe was told to forget. The check on
        // the loaded state avoids rewriting it when neither ID is set.
        if (options.forgetNeeded) {
            ScheduleStore store(directory);
            ScheduleState state = store.loadState();
            if (state.dryRunReceiptID || state.heldReceiptID) {
                // Under the state's own lock, so a field another writer saved meanwhile is kept.
                store.updateState([](ScheduleState& fresh) {
                    fresh.dryRunReceiptID.reset();
                    fresh.heldReceiptID.reset();
                });
            }
        }
    }
    // These files hold no run records, so they are cleared without consulting `leave` and also
    // when `history` is off.
    std::vector<fs::path> others;
    if (options.growth) others.push_back(GrowthStore{directory}.file());
    if (options.sizeCache) {
        others.push_back(directory / sizeCacheName);
        others.push_back(directory / homebrewCacheName);
    }
    for (const auto& path : others) {
        if (auto size = sizeOf(path)) {
            removeEntry(path);
            result.freedBytes += *size;
        }
    }
    return result;
}

}  // namespace tesset::TessetRecords

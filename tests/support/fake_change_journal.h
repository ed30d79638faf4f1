/*
 * Answers journal questions from public fields that a test sets, and keeps a record of the replays
 * requested. The lock guards that record but not a test's writes to the fields, so set them before
 * other threads use the journal.
 */
#pragma once
#include "core/foundation/change_journal.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tesset::testing {

// A change journal whose answers a test sets, and which records the replays asked of it.
class FakeChangeJournal : public ChangeJournal {
public:
    struct Replay {
        uint64_t since = 0;
        std::vector<std::string> paths;
    };

    uint64_t eventID = 0;
    std::optional<std::string> history;
    // An empty list says that nothing changed; std::nullopt makes changes return no answer at all.
    std::optional<std::vector<ChangeJournalEvent>> events = std::vector<ChangeJournalEvent>{};

    uint64_t currentEventID() const override { return eventID; }
    std::optional<std::string> historyID(const std::filesystem::path&) const override { return history; }
    std::optional<std::vector<ChangeJournalEvent>> changes(uint64_t since,
                                                           const std::vector<std::string>& paths) const override {
        std::lock_guard guard(lock_);
        replays_.push_back({since, paths});
        // With no paths the answer is an empty list, even when events is std::nullopt. The request
        // has been recorded by then.
        if (paths.empty()) return std::vector<ChangeJournalEvent>{};
        return events;
    }

    std::vector<Replay> replays() const {
        std::lock_guard guard(lock_);
        return replays_;
    }

private:
    mutable std::mutex lock_;
    mutable std::vector<Replay> replays_;
};

}  // namespace tesset::testing

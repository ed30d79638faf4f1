#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// One change the volume's history reports.
struct ChangeJournalEvent {
    std::string path;        // without a trailing "/"
    bool scanBelow = false;  // everything below `path` counts as changed

    bool operator==(const ChangeJournalEvent&) const = default;
};

// The volume's history of file-system changes, which tells whether a cached size may still hold.
class ChangeJournal {
public:
    virtual ~ChangeJournal() = default;
    // The newest position of the history now.
    virtual uint64_t currentEventID() const = 0;
    // The identity of the history of the volume holding `url`; absent when it has none.
    virtual std::optional<std::string> historyID(const std::filesystem::path& url) const = 0;
    // Every change under `paths` after `eventID`; absent when the history cannot be replayed completely.
    // No paths give an empty list.
    virtual std::optional<std::vector<ChangeJournalEvent>> changes(uint64_t eventID,
                                                                   const std::vector<std::string>& paths) const = 0;
};

// Stand-in: Linux keeps no system-wide change history, so this journal always answers "no history".
struct FSEventsJournal : ChangeJournal {
    double timeout = 10;  // seconds a replay may take

    explicit FSEventsJournal(double timeout_ = 10) : timeout(timeout_) {}

    uint64_t currentEventID() const override { return 0; }
    std::optional<std::string> historyID(const std::filesystem::path&) const override { return std::nullopt; }
    std::optional<std::vector<ChangeJournalEvent>> changes(uint64_t,
                                                           const std::vector<std::string>& paths) const override {
        if (paths.empty()) return std::vector<ChangeJournalEvent>{};
        return std::nullopt;
    }
};

}  // namespace tesset

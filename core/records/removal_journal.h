#pragma once
#include "core/records/log_entry.h"
#include "platform/item_identity.h"
#include "platform/opened_item.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tesset {

// Removals for good, each recorded before it starts. The item is renamed aside in its own folder to a
// private name (".tesset-removing-…"), checked once more and only then removed, so a removal stopped
// part-way (a kill, a file that refuses to go) leaves what is left under that name: nothing lists it
// or puts it back as the item, and the next emptying or tick finishes it.
//
// Each removal is recorded in the journal's folder (the support directory's "removing"), in one of a
// few record files whose room on disk was set aside while there was room ("slot-N", read as empty
// while all zeros), so a removal can be recorded on a full disk; a record too long for one goes in
// a small file of its own, made whole under a temporary name before it takes its own name. Its
// remover holds the record's lock while it lives, so a record whose lock is free belongs to a removal
// that ended.
class RemovalJournal {
public:
    explicit RemovalJournal(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // The journal in a support directory.
    static RemovalJournal inSupportDirectory(const std::filesystem::path& support);

    // One removal in progress: the record stays until `done`.
    class Removal {
    public:
        Removal(Removal&& other) noexcept;
        Removal& operator=(Removal&&) = delete;
        Removal(const Removal&) = delete;
        ~Removal();
        // The removal ended with nothing left: the record goes.
        void done() noexcept;

    private:
        friend class RemovalJournal;
        Removal(int fd, std::filesystem::path file, std::size_t slotBytes)
            : fd_(fd), file_(std::move(file)), slotBytes_(slotBytes) {}
        int fd_ = -1;
        std::filesystem::path file_;
        std::size_t slotBytes_ = 0;  // the bytes written into a slot, cleared again when done
    };

    // Records that `item` is about to be removed under the private name `removing`; with `emptied`,
    // the action log line that a later finisher writes once it removed the rest. Throws tesset::Error
    // when the record can't be made whole on disk: nothing may be removed then.
    Removal record(const platform::OpenedItem& item, const std::string& removing,
                   const std::optional<LogEntry>& emptied = std::nullopt) const;

    // Removes an item for good through its handle: renamed aside to `removing`, checked, removed;
    // a refused removal is tried once more after loosening what the user may loosen. Throws
    // platform::FileOperationError; what is left then lies under `removing`.
    static void removeAside(platform::OpenedItem& item, const std::string& removing);

    // Finishes every recorded removal whose remover has ended: what is left under its private name
    // goes, while it is the object that was recorded, and its `emptied` line goes into the action log
    // of the support directory. A record stays while something refuses to go, or while its folder
    // couldn't be looked at (a drive that isn't attached). Sets room aside for the next record
    // while there is room. Never throws.
    void finishEnded() const;

    // The first second from `from` on whose run ID (`prefix` and the Unix time in seconds) no
    // `emptied` line of the action log and no record still here carries: a summary logged under it
    // can't be taken for another run's by a finisher. Where the log can't be read, only the records
    // are passed over.
    Date unusedRunSecond(std::string_view prefix, Date from) const;

private:
    std::filesystem::path folder_;
};

}  // namespace tesset

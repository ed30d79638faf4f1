#pragma once
#include "platform/item_identity.h"
#include "platform/opened_item.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tesset {

// Removals for good, each recorded before it starts. The item is renamed aside in its own folder to a
// private name (".tesset-removing-…"), checked once more and only then removed, so a removal stopped
// part-way (a kill, a file that refuses to go) leaves what is left under that name: nothing lists it
// or puts it back as the item, and the next emptying or tick finishes it.
//
// Each removal is one small file in the journal's folder (the support directory's "removing"), made
// whole under a temporary name and locked before it takes its own name; its remover holds the lock
// while it lives, so a record whose lock is free belongs to a removal that ended.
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
        Removal(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {}
        int fd_ = -1;
        std::filesystem::path file_;
    };

    // Records that `item` is about to be removed under the private name `removing`. Throws
    // tesset::Error when the record can't be made whole on disk: nothing may be removed then.
    Removal record(const platform::OpenedItem& item, const std::string& removing) const;

    // Removes an item for good through its handle: renamed aside to `removing`, checked, removed;
    // a refused removal is tried once more after loosening what the user may loosen. Throws
    // platform::FileOperationError; what is left then lies under `removing`.
    static void removeAside(platform::OpenedItem& item, const std::string& removing);

    // Finishes every recorded removal whose remover has ended: what is left under its private name
    // goes, while it is the object that was recorded. A record stays while something refuses to go.
    // Never throws.
    void finishEnded() const;

private:
    std::filesystem::path folder_;
};

}  // namespace tesset

#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tesset {

// The one lock shared between processes: an exclusive advisory lock on `run.lock` that whoever
// moves, puts back or deletes items takes without waiting. The system drops it when the holding
// process ends, even by a crash. Held while the object lives; released when it is destroyed.
class RunLock {
public:
    // A try at taking the lock: the lock, or why there is none.
    struct Attempt {
        std::unique_ptr<RunLock> lock;
        // Without a lock: absent when another holder has it, else why it couldn't be made (a
        // sentence naming the file and the system's reason).
        std::optional<std::string> problem;
    };

    // Takes the lock without waiting. Creates the parent folder and the empty file. Held only when
    // the locked folder and file are the ones the path names (a link in the folder's place is not
    // followed).
    static Attempt attempt(const std::filesystem::path& url);
    // The same; null when another holder has it (in this process or another) or it can't be made.
    static std::unique_ptr<RunLock> acquire(const std::filesystem::path& url) { return attempt(url).lock; }

    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    int descriptor() const { return descriptor_; }

private:
    RunLock(int descriptor, int folder) : descriptor_(descriptor), folder_(folder) {}
    int descriptor_;
    int folder_;  // the lock file's folder, locked as well
};

}  // namespace tesset

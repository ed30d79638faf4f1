#pragma once
#include <filesystem>
#include <memory>

namespace tesset {

// The one lock shared between processes: an exclusive advisory lock on `run.lock` that whoever
// moves, puts back or deletes items takes without waiting. The system drops it when the holding
// process ends, even by a crash. Held while the object lives; released when it is destroyed.
class RunLock {
public:
    // Takes the lock without waiting; null when another holder has it (in this process or
    // another) or the file cannot be opened. Creates the parent folder and the empty file. Held
    // only when the locked file is the one the path names.
    static std::unique_ptr<RunLock> acquire(const std::filesystem::path& url);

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

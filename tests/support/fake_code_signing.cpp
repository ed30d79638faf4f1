/*
 * Plays the code-signing service from tables that a test fills in beforehand. Checks look a path
 * up, note the flags and requirement they were given, and work out a status from the stored Code;
 * an open file is first traced back to one of the stored paths. A single mutex guards the tables
 * and records, so checks may run on several threads.
 */
#include "tests/support/fake_code_signing.h"

#include <sys/stat.h>
#include <thread>

namespace tesset::testing {

using platform::SigningFlags::doNotValidateResources;

void FakeCodeSigning::set(const std::filesystem::path& path, Code code) {
    std::lock_guard lock(mutex_);
    codes_[path.string()] = std::move(code);
}

void FakeCodeSigning::setMessage(int32_t status, std::string message) {
    std::lock_guard lock(mutex_);
    messages_[status] = std::move(message);
}

void FakeCodeSigning::refuseToCompile(std::string requirement) {
    std::lock_guard lock(mutex_);
    uncompilable_.insert(std::move(requirement));
}

std::vector<std::string> FakeCodeSigning::requirements() const {
    std::lock_guard lock(mutex_);
    return requirements_;
}

std::vector<uint32_t> FakeCodeSigning::flagsUsed(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    auto it = flags_.find(path.string());
    return it == flags_.end() ? std::vector<uint32_t>{} : it->second;
}

// Returns a copy, so callers can go on using the result after the lock is gone and while a test
// replaces the entry.
std::optional<FakeCodeSigning::Code> FakeCodeSigning::find(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    auto it = codes_.find(path.string());
    if (it == codes_.end()) return std::nullopt;
    return it->second;
}

bool FakeCodeSigning::makesStaticCode(const std::filesystem::path& path) const { return find(path).has_value(); }

bool FakeCodeSigning::compiles(const std::string& requirement) const {
    std::lock_guard lock(mutex_);
    return !uncompilable_.contains(requirement);
}

int32_t FakeCodeSigning::checkValidity(const std::filesystem::path& path, uint32_t flags,
                                       const std::optional<std::string>& requirement) const {
    // find takes and releases the mutex itself, so it has to be called before the block below
    // locks it again.
    auto code = find(path);
    {
        std::lock_guard lock(mutex_);
        // Recorded before the verdict, so calls for unknown paths show up as well.
        flags_[path.string()].push_back(flags);
        if (requirement) requirements_.push_back(*requirement);
    }
    if (!code) return platform::SigningStatus::staticCodeNotFound;
    // Sleeps without the lock, which lets slow checks on several threads overlap.
    if (code->delay.count() > 0) std::this_thread::sleep_for(code->delay);
    int32_t status = code->quickStatus;
    // Resource damage shows only when the flags do not skip it. With quickStatus 0 and
    // resourceStatus 5, a check with doNotValidateResources goes on to the requirement, while one
    // without it returns 5.
    if (status == 0 && !(flags & doNotValidateResources)) status = code->resourceStatus;
    if (status != 0) return status;
    // The requirement comes last, so an earlier failure hides it. It is matched as exact text and
    // not evaluated.
    if (requirement && !code->satisfies.contains(*requirement)) return platform::SigningStatus::requirementFailed;
    return 0;
}

int32_t FakeCodeSigning::checkOpenFile(int descriptor, uint32_t flags, const std::optional<std::string>& requirement) const {
    struct stat file {};
    if (::fstat(descriptor, &file) != 0) return platform::SigningStatus::staticCodeNotFound;
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mutex_);
        // The paths are copied out because checkValidity below takes the same mutex, and so that
        // no lock is held during the stat calls.
        for (const auto& entry : codes_) paths.push_back(entry.first);
    }
    for (const auto& path : paths) {
        struct stat named {};
        // Device and inode together identify a file, so this matches the file that is open,
        // whatever name it was opened by. A stored path that now leads to a different file does
        // not match. The first match wins.
        if (::stat(path.c_str(), &named) == 0 && named.st_dev == file.st_dev && named.st_ino == file.st_ino) {
            return checkValidity(path, flags, requirement);
        }
    }
    // Ends here without noting flags or requirement, since checkValidity was not reached.
    return platform::SigningStatus::staticCodeNotFound;
}

std::optional<platform::SigningInformation> FakeCodeSigning::signingInformation(const std::filesystem::path& path) const {
    auto code = find(path);
    if (!code) return std::nullopt;
    return code->information;
}

std::optional<std::string> FakeCodeSigning::errorMessage(int32_t status) const {
    std::lock_guard lock(mutex_);
    auto it = messages_.find(status);
    if (it == messages_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tesset::testing

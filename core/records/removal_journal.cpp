#include "core/records/removal_journal.h"

#include "core/foundation/error.h"
#include "core/foundation/file_system.h"
#include "core/foundation/json_io.h"
#include "core/records/identity_record.h"
#include "platform/file_descriptor.h"
#include "platform/file_flags.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tesset {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view recordExtension = ".json";
constexpr std::string_view makingExtension = ".making";

std::optional<platform::ItemIdentity> identityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return platform::ItemIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), std::nullopt};
}

bool sameFolder(const platform::ItemIdentity& a, const platform::ItemIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

bool writeWhole(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

// Finishes one ended removal; true when its record may go.
bool finish(const json& record) {
    const fs::path folder = record.at("folder").get<std::string>();
    const std::string name = record.at("name").get<std::string>();
    const auto folderIdentity = IdentityRecord::fromJson(record.at("folderIdentity"));
    const auto identity = IdentityRecord::fromJson(record.at("identity"));
    if (!folderIdentity || !identity || !name.starts_with(platform::FileOperations::removingPrefix) ||
        name.find('/') != std::string::npos)
        return true;
    // The folder the item was renamed aside in, itself and no link in its place.
    const platform::FileDescriptor fd(
        platform::openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!fd.ok()) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
    const auto now = identityOf(fd.get());
    if (!now || !sameFolder(*now, *folderIdentity)) return true;
    try {
        auto item = platform::OpenedItem::at(fd.get(), name, folder / name, identity);
        RemovalJournal::removeAside(item, name);
        return true;
    } catch (const platform::FileOperationError& error) {
        // Nothing there any more, or something that isn't what was recorded: nothing of ours is left.
        return error.code() == ENOENT || error.code() == ESTALE;
    }
}

}  // namespace

RemovalJournal RemovalJournal::inSupportDirectory(const fs::path& support) { return RemovalJournal(support / "removing"); }

RemovalJournal::Removal::Removal(Removal&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_(std::move(other.file_)) {}

RemovalJournal::Removal::~Removal() {
    // Still held: the removal didn't end whole, so the record stays for the next emptying or tick.
    if (fd_ >= 0) ::close(fd_);
}

void RemovalJournal::Removal::done() noexcept {
    if (fd_ < 0) return;
    ::unlink(file_.c_str());
    ::close(fd_);
    fd_ = -1;
}

RemovalJournal::Removal RemovalJournal::record(const platform::OpenedItem& item, const std::string& removing) const {
    const auto folderIdentity = identityOf(item.folder());
    if (!folderIdentity) throw Error("Couldn't record the removal of " + item.shownAs().string() + ".");
    json record{{"folder", item.shownAs().parent_path().string()},
                {"folderIdentity", IdentityRecord::toJson(*folderIdentity)},
                {"name", removing},
                {"identity", IdentityRecord::toJson(item.identity())},
                {"item", item.shownAs().string()}};
    const std::string bytes = JsonIO::encode(record) + "\n";
    ::mkdir(folder_.parent_path().c_str(), 0700);
    ::mkdir(folder_.c_str(), 0700);
    // Made whole and locked under a name the finisher passes over, then given its own name: no one
    // ever sees the record half written or unlocked while its remover lives.
    const fs::path file = folder_ / (removing + std::string(recordExtension));
    const fs::path temporary = folder_ / (removing + std::string(makingExtension));
    const int fd = platform::openRetrying(AT_FDCWD, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw Error("Couldn't record the removal of " + item.shownAs().string() + ": " + std::strerror(errno) + ".");
    Removal removal(fd, file);
    if (::flock(fd, LOCK_EX) != 0 || !writeWhole(fd, bytes) || ::rename(temporary.c_str(), file.c_str()) != 0 ||
        !JsonIO::syncToDisk(file)) {
        const int code = errno;
        ::unlink(temporary.c_str());
        removal.done();
        throw Error("Couldn't record the removal of " + item.shownAs().string() + ": " + std::strerror(code) + ".");
    }
    return removal;
}

void RemovalJournal::removeAside(platform::OpenedItem& item, const std::string& removing) {
    try {
        item.removeTree(removing);
        return;
    } catch (const platform::FileOperationError& error) {
        if (error.code() == ESTALE) throw;
        struct stat st {};
        if (::fstatat(item.folder(), removing.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
            ::fstatat(item.folder(), item.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return;
    }
    platform::loosenTreeIn(item.folder(), removing);
    item.removeTree(removing);
}

void RemovalJournal::finishEnded() const {
    for (const auto& name : FileSystem::childNames(folder_)) {
        const bool making = name.ends_with(makingExtension);
        if (!making && !name.ends_with(recordExtension)) continue;
        const fs::path file = folder_ / name;
        const platform::FileDescriptor fd(platform::openRetrying(AT_FDCWD, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        // A remover that still holds its lock is still at work.
        if (!fd.ok() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // One that never took its name was made before its item was touched.
        if (making) {
            ::unlink(file.c_str());
            continue;
        }
        const auto record = JsonIO::readJson(file, JsonIO::smallFileLimit);
        bool settled = false;
        try {
            if (record && record->is_object()) settled = finish(*record);
        } catch (const std::exception&) {
            settled = true;  // a record this build can't read names nothing it could finish
        }
        if (settled) ::unlink(file.c_str());
    }
}

}  // namespace tesset

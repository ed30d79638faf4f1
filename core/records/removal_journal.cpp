#include "core/records/removal_journal.h"

#include "core/foundation/error.h"
#include "core/foundation/file_system.h"
#include "core/foundation/json_io.h"
#include "core/records/action_log.h"
#include "core/records/identity_record.h"
#include "platform/bounded_file.h"
#include "platform/file_descriptor.h"
#include "platform/file_flags.h"
#include "platform/look.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace tesset {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view recordExtension = ".json";
constexpr std::string_view makingExtension = ".making";
// Record files set aside on disk: a removal is recorded without new room, so emptying works on a
// full disk. Two free ones are kept ready beside those held by records that can't be finished yet
// (a drive that is away); more are made while emptyings overlap.
constexpr std::string_view slotPrefix = "slot-";
constexpr std::size_t slotBytes = 16 * 1024;
constexpr int slotCount = 8;
constexpr int freeSlotsKept = 2;

std::optional<platform::ItemIdentity> identityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return platform::ItemIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), std::nullopt};
}

bool sameFolder(const platform::ItemIdentity& a, const platform::ItemIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

bool writeWhole(int fd, const std::string& bytes, std::optional<off_t> at = std::nullopt) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = at ? ::pwrite(fd, bytes.data() + written, bytes.size() - written, *at + static_cast<off_t>(written))
                             : ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

fs::path slotPath(const fs::path& folder, int index) { return folder / (std::string(slotPrefix) + std::to_string(index)); }

// Opens (making it) the record file set aside at `file`, its room on disk taken while there is
// some; negative when it can't be had.
int openSlot(const fs::path& file) {
    const int fd = platform::openRetrying(AT_FDCWD, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                    (st.st_size < static_cast<off_t>(slotBytes) && ::fallocate(fd, 0, 0, slotBytes) != 0))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A slot holds a record from its first byte; one that reads as zeros holds none.
std::optional<std::string> slotText(int fd) {
    std::string text(slotBytes, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    if (n < 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text.substr(0, text.find('\0'));
}

void clearSlot(int fd, std::size_t bytes) noexcept { (void)writeWhole(fd, std::string(bytes, '\0'), 0); }

// How one ended removal was finished: not yet (its record stays), by removing the rest, by finding
// nothing left (its remover may have logged it already), or by finding that nothing of it is ours:
// gone from its place, or never touched (still under its own name).
enum class Finished { notYet, removed, nothingLeft, notOurs };

// With nothing under its private name: whether the recorded item still lies under its own name
// (its removal never started); absent when that couldn't be looked at.
std::optional<bool> neverStarted(int folder, const json& record, const platform::ItemIdentity& identity) {
    const std::string name = fs::path(record.at("item").get<std::string>()).filename().string();
    if (name.empty() || name.starts_with(platform::FileOperations::removingPrefix)) return false;
    const platform::Look there = platform::lookAt(folder, name);
    if (there.absent()) return false;
    if (there.unknown() || !there.identity) return std::nullopt;
    return there.identity->isSameObject(identity);
}

Finished finish(const json& record) {
    const fs::path folder = record.at("folder").get<std::string>();
    const std::string name = record.at("name").get<std::string>();
    const auto folderIdentity = IdentityRecord::fromJson(record.at("folderIdentity"));
    const auto identity = IdentityRecord::fromJson(record.at("identity"));
    if (!folderIdentity || !identity || !name.starts_with(platform::FileOperations::removingPrefix) ||
        name.find('/') != std::string::npos)
        return Finished::notOurs;
    // The folder the item was renamed aside in, itself and no link in its place. A folder that
    // doesn't open, or another in its place on another device, may be a drive that isn't attached.
    const platform::FileDescriptor fd(
        platform::openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!fd.ok()) {
        if (errno == ELOOP) return Finished::notOurs;
        if (errno != ENOENT && errno != ENOTDIR) return Finished::notYet;
        return platform::folderGoneFrom(folder, folderIdentity->device) == platform::PlaceLook::absent ? Finished::notOurs : Finished::notYet;
    }
    const auto now = identityOf(fd.get());
    if (!now) return Finished::notYet;
    if (!sameFolder(*now, *folderIdentity)) return now->device == folderIdentity->device ? Finished::notOurs : Finished::notYet;
    // The item itself: a look that failed (no access, an I/O error, no memory) decides nothing.
    // Nothing under the private name: its remover may have logged it, or never started.
    const auto nothingThere = [&] {
        const auto untouched = neverStarted(fd.get(), record, *identity);
        return !untouched ? Finished::notYet : *untouched ? Finished::notOurs : Finished::nothingLeft;
    };
    const platform::Look look = platform::lookAt(fd.get(), name);
    if (look.absent()) return nothingThere();
    if (look.unknown()) return Finished::notYet;
    try {
        auto item = platform::OpenedItem::at(fd.get(), name, folder / name, identity);
        RemovalJournal::removeAside(item, name);
        return Finished::removed;
    } catch (const platform::FileOperationError& error) {
        // Nothing there any more, or something that isn't what was recorded: nothing of ours is left.
        // A look on the way that failed is neither: the record waits.
        if (error.code() == ENOENT) return nothingThere();
        return error.code() == ESTALE ? Finished::notOurs : Finished::notYet;
    }
}

// The `emptied` lines of the action log as it was before this finishing, by run and trashed path
// (a whole-Trash summary has none); read once, when a record needs it.
class LoggedLines {
public:
    explicit LoggedLines(const ActionLog& log) : log_(log) {}
    // Whether the log holds the line, or the whole-Trash summary of its run; absent when it
    // couldn't be read.
    std::optional<bool> holds(const LogEntry& line) {
        if (!keys_) read();
        if (!keys_) return std::nullopt;
        return keys_->contains({line.runID, line.trashedPath.value_or("")}) || keys_->contains({line.runID, ""});
    }

    // The runs of the lines; none when the log couldn't be read.
    std::set<std::string> runs() {
        if (!keys_) read();
        std::set<std::string> runs;
        if (keys_)
            for (const auto& key : *keys_) runs.insert(key.first);
        return runs;
    }

private:
    void read() {
        const fs::path file = log_.directory / "actions.jsonl";
        std::set<std::pair<std::string, std::string>> keys;
        const auto read = platform::BoundedFile::readLines(
            file, JsonIO::maximumLineBytes, platform::BoundedFile::Links::refuseFinal, [&](std::string_view text) {
                if (text.find("\"emptied\"") == std::string_view::npos) return;  // most lines: no need to decode
                const auto line = JsonIO::decode(text);
                if (!line || !line->is_object() || line->value("kind", "") != "emptied") return;
                try {
                    const auto entry = line->get<LogEntry>();
                    keys.insert({entry.runID, entry.trashedPath.value_or("")});
                } catch (const json::exception&) {
                }
            });
        struct stat st {};
        if (read || (::lstat(file.c_str(), &st) != 0 && errno == ENOENT)) keys_ = std::move(keys);
    }
    const ActionLog& log_;
    std::optional<std::set<std::pair<std::string, std::string>>> keys_;
};

// Finishes the ended removal a record names; true when its record may go. Its `emptied` line goes
// into the log once: a removal found ended whole may have been logged by its remover already.
bool settle(const std::optional<json>& record, LoggedLines& logged, const ActionLog& log) {
    if (!record || !record->is_object()) return true;  // a record cut short was made before its item was touched
    Finished finished = Finished::notOurs;
    try {
        finished = finish(*record);
    } catch (const json::exception&) {
        return true;  // a record this build can't read names nothing it could finish
    } catch (const std::exception&) {
        return false;  // the finishing itself failed (no memory, an I/O error): the record waits for the next try
    }
    if (finished == Finished::notYet) return false;
    if (finished == Finished::notOurs || !record->contains("emptied")) return true;
    try {
        LogEntry line = record->at("emptied").get<LogEntry>();
        if (finished == Finished::nothingLeft) {
            const auto holds = logged.holds(line);
            if (!holds) return false;  // the log couldn't be read: the record waits
            if (*holds) return true;
        }
        line.date = IsoDate::now();
        log.append({line}, true);
        return true;
    } catch (const json::exception&) {
        return true;  // a line this build can't read
    } catch (const std::exception&) {
        return false;  // not written (a full disk, no memory): the record keeps it for the next try
    }
}

}  // namespace

RemovalJournal RemovalJournal::inSupportDirectory(const fs::path& support) { return RemovalJournal(support / "removing"); }

RemovalJournal::Removal::Removal(Removal&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_(std::move(other.file_)), slotBytes_(other.slotBytes_) {}

RemovalJournal::Removal::~Removal() {
    // Still held: the removal didn't end whole, so the record stays for the next emptying or tick.
    if (fd_ >= 0) ::close(fd_);
}

void RemovalJournal::Removal::done() noexcept {
    if (fd_ < 0) return;
    // In place, needing no room; a clearing lost to a power cut leaves a record that finds nothing.
    if (slotBytes_) {
        clearSlot(fd_, slotBytes_);
    } else {
        ::unlink(file_.c_str());
    }
    ::close(fd_);
    fd_ = -1;
}

RemovalJournal::Removal RemovalJournal::record(const platform::OpenedItem& item, const std::string& removing,
                                               const std::optional<LogEntry>& emptied) const {
    const auto folderIdentity = identityOf(item.folder());
    if (!folderIdentity) throw Error("Couldn't record the removal of " + item.shownAs().string() + ".");
    json record{{"folder", item.shownAs().parent_path().string()},
                {"folderIdentity", IdentityRecord::toJson(*folderIdentity)},
                {"name", removing},
                {"identity", IdentityRecord::toJson(item.identity())},
                {"item", item.shownAs().string()}};
    if (emptied) record["emptied"] = *emptied;
    const std::string bytes = JsonIO::encode(record) + "\n";
    ::mkdir(folder_.parent_path().c_str(), 0700);
    ::mkdir(folder_.c_str(), 0700);
    // Into a free slot, written in place and on disk before anything is removed; a write cut short
    // reads as no record, and the slot is cleared again.
    for (int index = 0; index < slotCount && bytes.size() < slotBytes; ++index) {
        const int slot = openSlot(slotPath(folder_, index));
        if (slot < 0) continue;
        const auto held = ::flock(slot, LOCK_EX | LOCK_NB) == 0 ? slotText(slot) : std::nullopt;
        if (!held || !held->empty()) {  // in use, or an ended removal's record for finishEnded
            ::close(slot);
            continue;
        }
        if (writeWhole(slot, bytes, 0) && ::fdatasync(slot) == 0) return Removal(slot, slotPath(folder_, index), bytes.size());
        const int code = errno;
        clearSlot(slot, bytes.size());
        ::close(slot);
        throw Error("Couldn't record the removal of " + item.shownAs().string() + ": " + std::strerror(code) + ".");
    }
    // Made whole and locked under a name the finisher passes over, then given its own name: no one
    // ever sees the record half written or unlocked while its remover lives.
    const fs::path file = folder_ / (removing + std::string(recordExtension));
    const fs::path temporary = folder_ / (removing + std::string(makingExtension));
    const int fd = platform::openRetrying(AT_FDCWD, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw Error("Couldn't record the removal of " + item.shownAs().string() + ": " + std::strerror(errno) + ".");
    Removal removal(fd, file, 0);
    if (::flock(fd, LOCK_EX) != 0 || !writeWhole(fd, bytes) || ::fsync(fd) != 0 ||
        ::rename(temporary.c_str(), file.c_str()) != 0 || !JsonIO::syncToDisk(file)) {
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

Date RemovalJournal::unusedRunSecond(std::string_view prefix, Date from) const {
    const ActionLog log(folder_.parent_path());
    std::set<std::string> taken = LoggedLines(log).runs();
    for (const auto& name : FileSystem::childNames(folder_)) {
        const bool slot = name.starts_with(slotPrefix);
        if (!slot && !name.ends_with(recordExtension)) continue;
        std::optional<std::string> text;
        if (slot) {
            const platform::FileDescriptor fd(
                platform::openRetrying(AT_FDCWD, (folder_ / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (fd.ok()) text = slotText(fd.get());
        } else {
            text = JsonIO::readFile(folder_ / name, JsonIO::smallFileLimit);
        }
        const auto record = text ? JsonIO::decode(*text) : std::nullopt;
        if (!record || !record->is_object() || !record->contains("emptied")) continue;
        const auto& emptied = record->at("emptied");
        if (emptied.is_object() && emptied.contains("runID") && emptied.at("runID").is_string())
            taken.insert(emptied.at("runID").get<std::string>());
    }
    Date second = from;
    while (taken.contains(std::string(prefix) + std::to_string(IsoDate::toUnix(second)))) second += std::chrono::seconds(1);
    return second;
}

void RemovalJournal::finishEnded() const {
    const ActionLog log(folder_.parent_path());
    LoggedLines logged(log);
    for (const auto& name : FileSystem::childNames(folder_)) {
        const bool slot = name.starts_with(slotPrefix);
        const bool making = name.ends_with(makingExtension);
        if (!slot && !making && !name.ends_with(recordExtension)) continue;
        const fs::path file = folder_ / name;
        const platform::FileDescriptor fd(
            platform::openRetrying(AT_FDCWD, file.c_str(), (slot ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // A remover that still holds its lock is still at work.
        if (!fd.ok() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // One that never took its name was made before its item was touched.
        if (making) {
            ::unlink(file.c_str());
            continue;
        }
        if (slot) {
            // A slot that couldn't be read now is left as it is.
            const auto text = slotText(fd.get());
            if (!text || text->empty()) continue;
            if (settle(JsonIO::decode(*text), logged, log)) clearSlot(fd.get(), text->size());
            continue;
        }
        const auto text = JsonIO::readFile(file, JsonIO::smallFileLimit);
        if (text && settle(JsonIO::decode(*text), logged, log)) ::unlink(file.c_str());
    }
    // Room for the next records, set aside while there is room: free slots, whatever the others hold.
    ::mkdir(folder_.parent_path().c_str(), 0700);
    ::mkdir(folder_.c_str(), 0700);
    int free = 0;
    for (int index = 0; index < slotCount && free < freeSlotsKept; ++index) {
        const platform::FileDescriptor slot(openSlot(slotPath(folder_, index)));
        if (!slot.ok() || ::flock(slot.get(), LOCK_EX | LOCK_NB) != 0) continue;
        const auto text = slotText(slot.get());
        if (text && text->empty()) ++free;
    }
}

}  // namespace tesset

/*
 * Keeps the schedule's settings and state on disk as two JSON files. Reading goes through
 * readStored, which gives no value for a missing or undecodable file and throws for one that can't
 * be read now; the load methods turn that throw into defaults too. Edits go through updateStored
 * while a StateLock is held, with one lock file for both, so that reading, changing and writing
 * count as one step. The save methods write a whole file without reading it first or taking the
 * lock.
 */
#include "core/schedule/schedule_store.h"

#include "core/foundation/error.h"
#include "core/foundation/json_io.h"
#include "core/foundation/state_file.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tesset {

namespace {

// What the file holds: absent when it is missing or doesn't decode (`unreadable` then says whether
// something is there to set aside). Throws tesset::Error when it couldn't be read now.
template <typename T>
std::optional<T> readStored(const std::filesystem::path& file, T (*fromJson)(const nlohmann::json&),
                            bool* unreadable = nullptr) {
    auto read = StateFile::read(file, JsonIO::smallFileLimit);
    // Thrown before updateStored has edited or written anything, so a file that is only out of
    // reach for now isn't replaced by defaults.
    if (read.kind == StateFile::Read::Kind::failed) throw Error(read.problem);
    if (unreadable) *unreadable = read.kind == StateFile::Read::Kind::unreadable;
    if (read.kind != StateFile::Read::Kind::read) return std::nullopt;
    auto value = StateFile::decoded(file, [&]() -> std::optional<T> {
        if (auto j = JsonIO::decodeState(read.bytes)) return fromJson(*j);
        return std::nullopt;
    });
    if (!value && unreadable) *unreadable = true;
    return value;
}

// Reads, lets `change` edit and saves, with a file that doesn't decode set aside first.
template <typename T>
T updateStored(const std::filesystem::path& directory, const std::filesystem::path& file,
               T (*fromJson)(const nlohmann::json&), const std::function<void(T&)>& change,
               const std::function<nlohmann::json(const T&)>& encode) {
    bool unreadable = false;
    T value = readStored(file, fromJson, &unreadable).value_or(T());
    change(value);
    // Encoded before the old file is set aside: if `change` or `encode` throws, that file still
    // stands under its own name.
    const std::string bytes = JsonIO::encode(encode(value));
    if (unreadable && !StateFile::setAside(file))
        throw Error("Mivane couldn't set \"" + file.string() + "\" aside, which it can't read, so nothing was saved.");
    JsonIO::createFolder(directory);
    JsonIO::writeAtomically(file, bytes);
    return value;
}

void writeJson(const std::filesystem::path& directory, const std::filesystem::path& file, const nlohmann::json& j) {
    JsonIO::createFolder(directory);
    JsonIO::writeAtomically(file, JsonIO::encode(j));
}

// A blocking exclusive flock held while the object lives.
class StateLock {
public:
    // The lock has a file of its own: flock belongs to the opened file, so a lock on a JSON file
    // would miss writers that open its replacement.
    explicit StateLock(const std::filesystem::path& file) {
        JsonIO::createFolder(file.parent_path());
        // O_CLOEXEC keeps a started program from inheriting the descriptor, and with it the lock;
        // O_NOFOLLOW makes the open fail on a symbolic link at this path.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd_ < 0) throw Error("The schedule's state couldn't be locked: " + std::string(std::strerror(errno)) + ".");
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            // Kept first because close may change errno. The descriptor is closed by hand, as the
            // destructor doesn't run for a constructor that throws.
            const int error = errno;
            ::close(fd_);
            throw Error("The schedule's state couldn't be locked: " + std::string(std::strerror(error)) + ".");
        }
    }
    ~StateLock() { ::close(fd_); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

ScheduleSettings ScheduleStore::readSettings() const {
    return readStored(settingsFile(), &scheduleSettingsFromJson).value_or(ScheduleSettings());
}

ScheduleSettings ScheduleStore::loadSettings() const {
    try {
        return readSettings();
    } catch (const std::exception&) {
        return ScheduleSettings();
    }
}

void ScheduleStore::save(const ScheduleSettings& settings) const {
    writeJson(directory, settingsFile(), toJson(settings.clamped()));
}

ScheduleState ScheduleStore::readState() const {
    return readStored(stateFile(), &scheduleStateFromJson).value_or(ScheduleState());
}

ScheduleState ScheduleStore::loadState() const {
    try {
        return readState();
    } catch (const std::exception&) {
        return ScheduleState();
    }
}

void ScheduleStore::save(const ScheduleState& state) const { writeJson(directory, stateFile(), toJson(state)); }

ScheduleState ScheduleStore::updateState(const std::function<void(ScheduleState&)>& change) const {
    // `change` must not call updateState or updateSettings on the same directory: each opens the
    // lock file anew, and a second flock waits for the first even within one process, so the call
    // would never return.
    StateLock lock(stateLockFile());
    return updateStored<ScheduleState>(directory, stateFile(), &scheduleStateFromJson, change,
                                       [](const ScheduleState& state) { return toJson(state); });
}

ScheduleSettings ScheduleStore::updateSettings(const std::function<void(ScheduleSettings&)>& change) const {
    StateLock lock(stateLockFile());
    return updateStored<ScheduleSettings>(directory, settingsFile(), &scheduleSettingsFromJson, change,
                                          [](const ScheduleSettings& settings) { return toJson(settings.clamped()); });
}

}  // namespace tesset

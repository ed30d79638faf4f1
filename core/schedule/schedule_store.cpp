#include "core/schedule/schedule_store.h"

#include "core/foundation/error.h"
#include "core/foundation/json_io.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tesset {

namespace {

std::optional<nlohmann::json> readJson(const std::filesystem::path& file) {
    return JsonIO::readJson(file, JsonIO::smallFileLimit);
}

void writeJson(const std::filesystem::path& directory, const std::filesystem::path& file, const nlohmann::json& j) {
    JsonIO::createFolder(directory);
    JsonIO::writeAtomically(file, JsonIO::encode(j));
}

// A blocking exclusive flock held while the object lives.
class StateLock {
public:
    explicit StateLock(const std::filesystem::path& file) {
        JsonIO::createFolder(file.parent_path());
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd_ < 0) throw Error("The schedule's state couldn't be locked: " + std::string(std::strerror(errno)) + ".");
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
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

ScheduleSettings ScheduleStore::loadSettings() const {
    try {
        if (auto j = readJson(settingsFile())) return scheduleSettingsFromJson(*j);
    } catch (const std::exception&) {
    }
    return ScheduleSettings();
}

void ScheduleStore::save(const ScheduleSettings& settings) const {
    writeJson(directory, settingsFile(), toJson(settings.clamped()));
}

ScheduleState ScheduleStore::loadState() const {
    try {
        if (auto j = readJson(stateFile())) return scheduleStateFromJson(*j);
    } catch (const std::exception&) {
    }
    return ScheduleState();
}

void ScheduleStore::save(const ScheduleState& state) const { writeJson(directory, stateFile(), toJson(state)); }

ScheduleState ScheduleStore::updateState(const std::function<void(ScheduleState&)>& change) const {
    StateLock lock(stateLockFile());
    ScheduleState state = loadState();
    change(state);
    save(state);
    return state;
}

}  // namespace tesset

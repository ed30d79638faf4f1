/*
 * Maps an interface sound to an ordered list of absolute paths and answers with the first one that
 * passes a check on disk. Nothing is remembered between calls: a lookup asks the file system
 * again, so a file that appears or goes changes the next answer.
 */
#include "core/foundation/sound_catalog.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tesset::SoundCatalog {

namespace {

const std::filesystem::path systemSounds =
    "/System/Library/Components/CoreAudio.component/Contents/SharedSupport/SystemSounds";
const std::filesystem::path sounds = "/System/Library/Sounds";

// stat follows symbolic links, so a link to a regular file counts; a folder of that name does not.
bool isReadableFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

std::vector<std::filesystem::path> candidates(UISound sound) {
    switch (sound) {
        case UISound::trash:
            return {systemSounds / "finder/move to trash.aif", systemSounds / "dock/drag to trash.aif",
                    sounds / "Pop.aiff"};
        case UISound::emptyTrash: return {systemSounds / "finder/empty trash.aif", sounds / "Purr.aiff"};
        case UISound::putBack: return {systemSounds / "system/acknowledgment_sent.caf", sounds / "Bottle.aiff"};
        case UISound::start: return {systemSounds / "system/begin_record.caf", sounds / "Tink.aiff"};
        case UISound::done: return {systemSounds / "system/burn complete.aif", sounds / "Glass.aiff"};
        case UISound::navigate: return {systemSounds / "system/Media Keys.aif", sounds / "Tink.aiff"};
        case UISound::select: return {sounds / "Tink.aiff"};
        case UISound::warning: return {systemSounds / "system/burn failed.aif", sounds / "Basso.aiff"};
        case UISound::celebrate: return {sounds / "Hero.aiff"};
    }
    // Reached only for a value that no case names; the empty list makes `file` answer absent.
    return {};
}

std::optional<std::filesystem::path> file(UISound sound, const std::filesystem::path& root) {
    for (const auto& candidate : candidates(sound)) {
        // Joining an absolute path would replace `root`, so the leading slash is dropped first:
        // "/r" and "/System/Library/Sounds/Pop.aiff" give "/r/System/Library/Sounds/Pop.aiff". An
        // empty root keeps the absolute path, as a relative one would be looked up from the
        // working directory.
        const std::filesystem::path path = root.empty() ? candidate : root / candidate.relative_path();
        if (isReadableFile(path)) return path;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> file(UISound sound) { return file(sound, {}); }

}  // namespace tesset::SoundCatalog

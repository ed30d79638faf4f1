/*
 * Reads and writes the stored settings; a failed load yields the defaults plus a state saying why,
 * which load() drops and loadChecked() passes on.
 */
#include "core/foundation/settings_store.h"

#include "core/foundation/json_io.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <sys/stat.h>

namespace tesset {

SettingsStore::Checked SettingsStore::loadChecked() const {
    // A link that leads nowhere is present: only a missing entry counts as missing.
    struct stat st {};
    // Other lstat failures, such as a denied folder, go on to the read instead of counting as
    // missing.
    if (::lstat(file().c_str(), &st) != 0 && errno == ENOENT) return {TessetSettings{}, FileState::missing};
    try {
        auto json = JsonIO::readJson(file(), JsonIO::smallFileLimit);
        if (!json) return {TessetSettings{}, FileState::unreadable};
        auto settings = settingsFromJson(*json);
        if (!settings) return {TessetSettings{}, FileState::unreadable};
        return {std::move(*settings), FileState::read};
    } catch (const std::exception&) {
        return {TessetSettings{}, FileState::unreadable};
    }
}

TessetSettings SettingsStore::load() const { return loadChecked().settings; }

void SettingsStore::save(const TessetSettings& settings) const {
    // Comes first because on a first save there may be no folder to write into.
    JsonIO::createFolder(directory);
    JsonIO::writeAtomically(file(), JsonIO::encode(toJson(settings)));
}

}  // namespace tesset

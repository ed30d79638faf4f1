#include "core/foundation/settings_store.h"

#include "core/foundation/json_io.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <sys/stat.h>

namespace tesset {

SettingsStore::Checked SettingsStore::loadChecked() const {
    // A link that leads nowhere is present: only a missing entry counts as missing.
    struct stat st {};
    if (::lstat(file().c_str(), &st) != 0 && errno == ENOENT) return {TessetSettings{}, FileState::missing};
    auto bytes = JsonIO::readFile(file());
    if (!bytes) return {TessetSettings{}, FileState::unreadable};
    auto json = JsonIO::decode(*bytes);
    if (!json) return {TessetSettings{}, FileState::unreadable};
    auto settings = settingsFromJson(*json);
    if (!settings) return {TessetSettings{}, FileState::unreadable};
    return {std::move(*settings), FileState::read};
}

TessetSettings SettingsStore::load() const { return loadChecked().settings; }

void SettingsStore::save(const TessetSettings& settings) const {
    JsonIO::createFolder(directory);
    JsonIO::writeAtomically(file(), JsonIO::encode(toJson(settings)));
}

}  // namespace tesset

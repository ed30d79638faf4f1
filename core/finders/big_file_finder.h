#pragma once
#include "core/foundation/file_facts.h"
#include "core/foundation/iso_date.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

class CancelFlag;
class ProtectionPolicy;

// A large personal file left alone for a while.
struct BigFile {
    std::filesystem::path url;
    FileFacts facts;
    std::optional<Date> lastOpened;  // what the date source said
    Date idleSince;                  // lastOpened, else the later of arrival and last change

    std::string id() const { return url.string(); }
    bool operator==(const BigFile&) const = default;
};

// Lists big personal files idle since before now minus idleDays; installers are the installer
// finder's and cloud-only files can't be freed here, so neither is listed.
struct BigFileFinder {
    using LastOpened = std::function<std::optional<Date>(const std::filesystem::path&)>;

    int64_t minimumBytes;
    int idleDays;
    LastOpened lastOpened;  // called from the caller's thread, only for files that passed the other tests

    BigFileFinder(int64_t minimumBytes, int idleDays, LastOpened lastOpened);

    // Largest first; equal sizes keep the order found (roots in order, each in walk order).
    std::vector<BigFile> find(const std::vector<std::filesystem::path>& roots, const ProtectionPolicy& policy,
                              Date now, const CancelFlag* cancel = nullptr) const;
};

}  // namespace tesset

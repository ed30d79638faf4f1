#pragma once
#include "core/scan/found_files.h"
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

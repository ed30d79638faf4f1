#pragma once
#include "core/scan/cleanup_item.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesset {

class Calendar;
class ProtectionPolicy;

// A file, folder, package or app untouched since the date the user picked. Dates are seconds since
// 1970 in whole seconds.
struct OldItem {
    enum class Kind { file, folder, package, app };

    // The verdict on moving it: check first (with what to check), stays (with why), or safe.
    struct Safety {
        enum class Kind { checkFirst, stays, safe };
        Kind kind = Kind::safe;
        std::string text;

        static Safety checkFirst(std::string text) { return {Kind::checkFirst, std::move(text)}; }
        static Safety stays(std::string text) { return {Kind::stays, std::move(text)}; }
        static Safety safe() { return {}; }
        bool canMove() const { return kind != Kind::stays; }
        bool operator==(const Safety&) const = default;
    };

    std::filesystem::path url;
    Kind kind = Kind::file;
    int64_t bytes = 0;
    int64_t fileCount = 0;
    double lastUsed = 0;
    std::optional<double> lastOpened;
    double newestModified = 0;
    Safety safety;
    std::optional<std::string> viaFinder;  // why only the Finder can move it
    std::string realPath;                  // ClutterTree::path(url)

    std::string id() const { return url.string(); }
    // The last use was an opening (within a second of it).
    bool usedIsOpened() const;
    bool operator==(const OldItem&) const = default;
};
std::string toString(OldItem::Kind kind);
std::optional<OldItem::Kind> parseOldItemKind(std::string_view raw);

namespace OldFiles {

// Months an item may have gone unused, the smallest sizes shown, and disk-image and virtual-machine extensions.
const std::vector<int>& ages();
const std::vector<int64_t>& sizes();
const std::set<std::string>& machineExtensions();

// The verdict and, when only the Finder can move it, why. `flags` are the age index's folder flags
// (0 for files, 0x01 for apps).
std::pair<OldItem::Safety, std::optional<std::string>> safety(const std::filesystem::path& url, OldItem::Kind kind,
                                                              uint8_t flags, const ProtectionPolicy& policy);
// The item the user picks by hand; made whatever the verdict: the move engine's checks are the guard.
// The date is written in `calendar`'s zone.
CleanupItem item(const OldItem& old, const ProtectionPolicy& policy);
CleanupItem item(const OldItem& old, const ProtectionPolicy& policy, const Calendar& calendar);

}  // namespace OldFiles

}  // namespace tesset

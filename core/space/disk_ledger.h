#pragma once
#include "core/space/disk_figures.h"
#include "core/space/explorer_entry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// The disk bar: the disk's figures as rows that, with the caller's measured rows, add up to the disk.
namespace DiskLedger {

inline const std::string unmeasuredID = "part:unmeasured";
inline const std::string freeID = "part:free";

// What nobody measured, the system's own parts, then free space. `askedForTotals`: the protected
// folders', other apps' and virtual machines' totals stand in rows of their own; `askedAdmin`: the
// totals only an administrator can read do.
std::vector<ExplorerEntry> rows(const DiskFigures& figures, int64_t measured, bool askedForTotals, bool askedAdmin);
// Everything the bar holds, the caller's measured rows included.
int64_t accountedFor(const DiskFigures& figures, int64_t measured);
// Exact to the byte.
bool addsUp(const DiskFigures& figures, int64_t measured);

}  // namespace DiskLedger

namespace MacKind {
// Asked anew on every call.
bool isAppleSilicon();
}  // namespace MacKind

namespace SwapUsage {
// Bytes of swap in use; absent when the system doesn't say.
std::optional<int64_t> current();
// The same from a /proc/meminfo text: (SwapTotal - SwapFree) kB in bytes.
std::optional<int64_t> fromMemInfo(std::string_view text);
}  // namespace SwapUsage

}  // namespace tesset

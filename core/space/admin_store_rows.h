#pragma once
#include "core/helperlink/admin_stores.h"
#include "core/space/explorer_entry.h"

#include <cstdint>
#include <vector>

namespace tesset::AdminStores {

// Read-only browser rows for the totals, in their order. "private" loses "rosetta" (which lies
// inside it) and what the browser already shows of /private, "library" what it shows of /Library;
// totals left with no positive bytes, or with an id `wording()` doesn't know, give no row.
std::vector<ExplorerEntry> rows(const std::vector<AdminStoreTotal>& totals, int64_t measuredPrivate,
                                int64_t measuredLibrary);

}  // namespace tesset::AdminStores

#pragma once
#include <string_view>

namespace tesset {

// The name ending of a run's or put-back's journal in the receipts folder; written by the journal's
// writer, looked for by recovery.
inline constexpr std::string_view journalExtension = ".journal";

}  // namespace tesset

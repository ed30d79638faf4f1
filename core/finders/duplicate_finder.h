#pragma once
#include "core/finders/duplicate_report.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tesset {

class CancelFlag;
class ProtectionPolicy;

// Finds personal files with identical content: equal size, then a quick sign of the first block
// (and the last, for a larger file), then SHA-256 of the whole content; picks in each group the copy
// that stays.
struct DuplicateFinder {
    int64_t minimumBytes = 1;  // smaller files are not compared

    explicit DuplicateFinder(int64_t minimumBytes);

    DuplicateReport find(const std::vector<std::filesystem::path>& roots, const ProtectionPolicy& policy,
                         const CancelFlag* cancel = nullptr,
                         const std::function<void(const std::string&)>& progress = nullptr) const;
};

namespace KeeperChoice {
// Whether a file name without its extension ends like a copy's ("Report (2)", "Report copy 3",
// "Report_copy"); case is ignored.
bool looksLikeCopy(const std::string& nameWithoutExtension);
// The copies in keeper order and the reason the first stays ("Kept: …."). `copies` is not empty.
std::pair<std::vector<FileFacts>, std::string> order(std::vector<FileFacts> copies);
}  // namespace KeeperChoice

}  // namespace tesset

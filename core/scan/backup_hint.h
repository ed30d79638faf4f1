#pragma once
#include "core/foundation/iso_date.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tesset {

// One line per item: whether a backup likely holds it as it is now.
struct BackupHint {
    enum class Kind { likely, notLikely, unknown };

    Kind kind = Kind::unknown;
    std::string sentence;

    BackupHint() = default;
    BackupHint(Kind kind, std::string sentence) : kind(kind), sentence(std::move(sentence)) {}

    // The latest of the item's content-change, creation, added-to-folder and attribute-change
    // dates (the item itself, a final link not followed); absent when it can't be read.
    static std::optional<Date> lastChange(const std::filesystem::path& url);
    // The same with only the content-change and creation dates.
    static std::optional<Date> lastContentChange(const std::filesystem::path& url);

    bool operator==(const BackupHint&) const = default;
};

}  // namespace tesset

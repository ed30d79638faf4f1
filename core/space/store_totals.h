#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tesset {

class CancelFlag;

// What one well-known store in the home folder holds.
struct StoreTotal {
    struct Bytes {
        int64_t total = 0;      // allocated bytes
        bool complete = true;   // every walk read everything and no folder was refused
        bool operator==(const Bytes&) const = default;
    };
    struct CouldntLook {  // something is there but can't be opened, and nothing was measured
        bool operator==(const CouldntLook&) const = default;
    };
    struct NotHere {  // none of the place's folders exists
        bool operator==(const NotHere&) const = default;
    };
    using Reading = std::variant<Bytes, CouldntLook, NotHere>;

    std::string id;
    Reading reading;

    // "Couldn't look"; nothing when not here; otherwise the size, after "at least " when incomplete.
    std::optional<std::string> text() const;

    bool operator==(const StoreTotal&) const = default;
};

namespace StoreTotals {

struct Place {
    struct Inside {
        std::string folder;                // relative to home
        std::set<std::string> extensions;  // lower case; entries directly inside with one of these count
        bool operator==(const Inside&) const = default;
    };
    std::string id;  // a storage guide's id
    std::vector<std::string> folders;  // relative to home
    std::optional<Inside> inside;
    bool operator==(const Place&) const = default;
};

// The ten places, in their fixed order.
const std::vector<Place>& places();

// Measures every place in order with cloud downloads off for the whole run. `progress` hears the
// place's guide title before each place; the cancel flag is read before each place, so a walk under
// way finishes and the list is shorter. Never throws.
std::vector<StoreTotal> measure(const std::filesystem::path& home,
                                const std::function<void(const std::string&)>& progress = {},
                                const CancelFlag* cancel = nullptr);

// One place. A missing folder is passed over; one that exists but can't be opened makes the total
// incomplete, or "couldn't look" when nothing else was measured.
StoreTotal total(const Place& place, const std::filesystem::path& home);

}  // namespace StoreTotals

}  // namespace tesset

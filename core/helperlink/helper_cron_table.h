#pragma once
#include <string>

namespace tesset {

// One user's cron table as the privileged helper read it.
struct HelperCronTable {
    std::string user;  // the owner's name
    std::string text;  // the table's whole text
    bool operator==(const HelperCronTable&) const = default;
};

}  // namespace tesset

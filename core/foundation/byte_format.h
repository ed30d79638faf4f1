#pragma once
#include <cstdint>
#include <string>

namespace tesset::ByteFormat {

// A byte count as message text: "0 KB" for zero, otherwise the decimal file style
// ("1 byte", "999 bytes", "2 KB", "1.5 MB", "1.23 GB").
std::string string(int64_t bytes);

struct Parts {
    std::string number;
    std::string unit;
    bool operator==(const Parts&) const = default;
};
// The same text split at its last white space into number and unit.
Parts parts(int64_t bytes);

}  // namespace tesset::ByteFormat

#pragma once
#include "core/security/assessment.h"
#include "core/security/signer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// One process with at least one listening TCP socket.
struct ListeningProgram {
    int32_t pid = 0;
    std::string name;
    std::optional<std::string> path;
    std::vector<std::string> addresses;
    Signer signer;
    Assessment assessment;

    int32_t id() const { return pid; }
    // Every address is on this Mac only (also for no address at all).
    bool localOnly() const;
    bool operator==(const ListeningProgram&) const = default;
};

// One process as lsof's field output names it.
struct LsofRecord {
    int32_t pid = 0;
    std::string name;
    std::vector<std::string> addresses;
    bool operator==(const LsofRecord&) const = default;
};

}  // namespace tesset

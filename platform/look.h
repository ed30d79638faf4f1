#pragma once
#include "platform/item_identity.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tesset::platform {

// What a look at a place found: something there, nothing (the folder was looked in and the name is
// absent), or nothing known (the look itself failed: no access, an I/O error, no memory, a drive
// away). Wherever the answer decides a record, `unknown` keeps the record and says so.
enum class PlaceLook { there, absent, unknown };

struct Look {
    PlaceLook found = PlaceLook::unknown;
    int error = 0;                         // the errno of a look that failed
    std::optional<ItemIdentity> identity;  // of what is there

    bool there() const { return found == PlaceLook::there; }
    bool absent() const { return found == PlaceLook::absent; }
    bool unknown() const { return found == PlaceLook::unknown; }
    // Why it couldn't look, for sentences ("Permission denied").
    std::string reason() const;
};

// The entry `name` of the open folder `folder` (AT_FDCWD for a path; -1 when the folder didn't
// open), a final link not followed. The one stat of an entry: item identities are read through it.
Look lookAt(int folder, const std::string& name);
Look lookAt(const std::filesystem::path& path);

// The entry at `path` through its folder, opened first: a folder that doesn't open leaves it
// unknown, unless it is known gone from `device`, the device the entry was recorded on (see
// folderGoneFrom). A drive that isn't attached, or a folder that can't be read, is never "absent".
Look lookAtPlace(const std::filesystem::path& path, std::optional<uint64_t> device);

// The same as an answer alone, with the identity in `found` when something is there.
PlaceLook lookInFolder(int folder, const std::string& name, std::optional<ItemIdentity>* found = nullptr);

// Whether the folder at `folder`, which didn't open, is known to be gone from the file system of
// `device`: the nearest folder above it that opens lies on that device and lacks the next name.
// On another device the missing part may be a drive that isn't attached: unknown.
PlaceLook folderGoneFrom(const std::filesystem::path& folder, uint64_t device);

// For tests: while set, every look asks `fault` first, and fails with the errno it answers (0: the
// look goes on). A plain function, so a look costs one load when none is set.
using LookFault = int (*)(int folder, const char* name);
void setLookFault(LookFault fault);

}  // namespace tesset::platform

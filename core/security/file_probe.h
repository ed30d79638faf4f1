#pragma once
#include <functional>
#include <string>

namespace tesset {

// The file tests the security review makes on paths it reads from settings files. Real by default;
// tests pass another where this machine can't show a case.
struct FileProbe {
    // A regular file (links followed) that the user may execute.
    std::function<bool(const std::string&)> isExecutableFile;
    // Something exists at the path (links followed).
    std::function<bool(const std::string&)> exists;
    // The path's own status can be read (links not followed).
    std::function<bool(const std::string&)> hasStatus;

    static const FileProbe& real();
};

}  // namespace tesset

#pragma once

namespace tesset::platform {

// The major version of the running macOS. Stand-in: this system is not macOS, so the answer is 0.
int macOSMajorVersion();

}  // namespace tesset::platform

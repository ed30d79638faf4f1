#pragma once

namespace tesset::platform {

// Whether this machine has a 64-bit ARM processor (the Mac's "hw.optional.arm64" setting). Here it is read
// from the kernel's machine name, so it answers false on x86_64.
bool hasArm64Processor();

}  // namespace tesset::platform

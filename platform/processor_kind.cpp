/*
 * Compares uname's machine name with two ARM spellings on the first call and keeps that answer,
 * false if uname fails.
 */
#include "platform/processor_kind.h"

#include <cstring>
#include <sys/utsname.h>

namespace tesset::platform {

bool hasArm64Processor() {
    static const bool arm64 = [] {
        struct utsname names {};
        if (::uname(&names) != 0) return false;
        return std::strcmp(names.machine, "aarch64") == 0 || std::strcmp(names.machine, "arm64") == 0;
    }();
    return arm64;
}

}  // namespace tesset::platform

/*
 * Answers 0 without asking the system, below every real macOS major version.
 */
#include "platform/system_version.h"

namespace tesset::platform {

int macOSMajorVersion() { return 0; }

}  // namespace tesset::platform

/*
 * Decodes the captured bytes afresh on each call; the raw streams stay unchanged.
 */
#include "core/foundation/command_running.h"

#include "core/foundation/text.h"

namespace tesset {

std::string ProcessResult::output() const { return Text::repairUTF8(stdoutBytes); }
std::string ProcessResult::errorOutput() const { return Text::repairUTF8(stderrBytes); }

}  // namespace tesset

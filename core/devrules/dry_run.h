#pragma once
#include "core/foundation/command_running.h"

#include <filesystem>
#include <string>
#include <vector>

// Note lines from a tool's dry run, shown inside an item so the user sees what would go.
namespace tesset::DryRun {

// A heading and at most `limit` bulleted output lines (the home folder written "~"), or one
// sentence when the run did not finish cleanly or printed nothing worth showing. Never empty.
std::vector<std::string> notes(const std::string& tool, const std::string& shown, const ProcessResult& result,
                               const std::filesystem::path& home, size_t limit);

}  // namespace tesset::DryRun

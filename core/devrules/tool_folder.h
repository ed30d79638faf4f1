#pragma once
#include "core/foundation/command_running.h"
#include "core/scan/scan_context.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// The cache folder a rule uses for a tool: the environment variable `env` when it holds an absolute
// path (unchanged, not checked), else the tool's own answer to `arguments` asked without network
// (20 s), else `defaultFolder`. With no tool nothing is started.
std::filesystem::path toolFolder(std::string_view env, const Environment& environment,
                                 const std::optional<std::filesystem::path>& ask,
                                 const std::vector<std::string>& arguments,
                                 const std::filesystem::path& defaultFolder, const ScanContext& context);

// The folder `tool` answers to `arguments` without network (20 s), asked once per run through the
// context's memo (directly when it has none); absent without a runner or an absolute answer, and
// while the context only starts questions.
std::optional<std::filesystem::path> askTool(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                                             const ScanContext& context);

// A copy of `context` for a rule's `askAhead`: each tool question is started on a thread of its own
// and answers absent at once; the rule's own question later waits only for that answer.
ScanContext startingToolQuestions(const ScanContext& context);

// An environment variable's value when it names an absolute folder.
std::optional<std::filesystem::path> absoluteFolder(const Environment& environment, std::string_view name);

}  // namespace tesset

/*
 * Finds a tool's folder from the environment, the tool itself or a default, in that order.
 * Questions can be started ahead with a marked copy of the context and collected later through the
 * same functions, provided both passes share the memo in toolAnswers.
 */
#include "core/devrules/tool_folder.h"

#include "core/foundation/tool_query.h"

namespace tesset {

ScanContext startingToolQuestions(const ScanContext& context) {
    ScanContext starting = context;
    starting.onlyStartToolQuestions = true;
    return starting;
}

// A relative value such as "cache" is treated like an unset one, as is an empty value.
std::optional<std::filesystem::path> absoluteFolder(const Environment& environment, std::string_view name) {
    auto it = environment.find(std::string(name));
    if (it == environment.end() || it->second.empty() || it->second[0] != '/') return std::nullopt;
    return std::filesystem::path(it->second);
}

std::filesystem::path toolFolder(std::string_view env, const Environment& environment,
                                 const std::optional<std::filesystem::path>& ask,
                                 const std::vector<std::string>& arguments,
                                 const std::filesystem::path& defaultFolder, const ScanContext& context) {
    if (auto folder = absoluteFolder(environment, env)) return *folder;
    if (!ask) return defaultFolder;
    // During the starting pass askTool has no answer yet, so the default returned here is only a
    // placeholder.
    return askTool(*ask, arguments, context).value_or(defaultFolder);
}

std::optional<std::filesystem::path> askTool(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                                             const ScanContext& context) {
    constexpr double timeout = 20;
    if (!context.runner) return std::nullopt;
    // This check comes before any waiting call, so the starting pass never blocks on an answer.
    // Without a memo there is nowhere to keep one, and no question is started.
    if (context.onlyStartToolQuestions) {
        if (context.toolAnswers) context.toolAnswers->ahead(tool, arguments, context.runner, context.home, timeout);
        return std::nullopt;
    }
    if (context.toolAnswers) return context.toolAnswers->path(tool, arguments, *context.runner, context.home, timeout);
    return ToolQuery::path(tool, arguments, *context.runner, context.home, timeout);
}

}  // namespace tesset

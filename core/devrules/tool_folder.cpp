#include "core/devrules/tool_folder.h"

#include "core/foundation/tool_query.h"

namespace tesset {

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
    if (!ask || !context.runner) return defaultFolder;
    return ToolQuery::path(*ask, arguments, *context.runner, context.home, 20).value_or(defaultFolder);
}

}  // namespace tesset

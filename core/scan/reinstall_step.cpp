/*
 * Turns a reinstall command line into separate argument lists, and those back into text for
 * display or into JSON. make does the splitting in two passes, first into steps and then into
 * arguments, and knows no quoting, so it first refuses texts that the splitting would break.
 * Folder paths are stored without trailing slashes, so the same folder spelled both ways compares
 * equal.
 */
#include "core/scan/reinstall_step.h"

#include <nlohmann/json.hpp>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tesset {

std::string ReinstallStep::display() const {
    std::string out;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i) out += " && ";
        for (size_t k = 0; k < steps[i].size(); ++k) {
            if (k) out += ' ';
            out += steps[i][k];
        }
    }
    return out;
}

static bool holdsWhiteSpace(const std::string& text) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    while (i < length) {
        UChar32 c;
        // Moves i past one whole character; ill-formed bytes give a negative c, which is not taken
        // for white space.
        U8_NEXT(s, i, length, c);
        if (c >= 0 && (u_isUWhiteSpace(c) || c == '\t' || c == '\n' || c == '\r')) return true;
    }
    return false;
}

// A folder URL's path carries no trailing "/" ("/" alone stays).
static std::string urlPath(const std::filesystem::path& url) {
    std::string path = url.string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::optional<ReinstallStep> ReinstallStep::make(const std::string& command, const std::filesystem::path& folder,
                                                 const std::optional<std::filesystem::path>& repository,
                                                 const std::vector<std::string>& spaceSafe) {
    // With no quoting, a text such as "my app" within the command would come out as two arguments,
    // so white space in any of these gives no step at all.
    for (const auto& text : spaceSafe)
        if (holdsWhiteSpace(text)) return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = command.find(" && ", start);
        if (at == std::string::npos) {
            parts.push_back(command.substr(start));
            break;
        }
        parts.push_back(command.substr(start, at - start));
        // Skips the four characters of " && ". A command ending in it leaves an empty last part,
        // which is refused below.
        start = at + 4;
    }
    ReinstallStep step;
    for (const auto& part : parts) {
        std::vector<std::string> arguments;
        size_t i = 0;
        while (i <= part.size()) {
            size_t j = part.find(' ', i);
            if (j == std::string::npos) j = part.size();
            // Runs of spaces make no empty arguments: in "npm  ci" the piece from 4 to 4 is
            // skipped, leaving "npm" and "ci".
            if (j > i) arguments.push_back(part.substr(i, j - i));
            i = j + 1;
        }
        if (arguments.empty()) return std::nullopt;
        step.steps.push_back(std::move(arguments));
    }
    step.folder = urlPath(folder);
    if (repository) step.repository = urlPath(*repository);
    return step;
}

void to_json(nlohmann::json& j, const ReinstallStep& step) {
    j = nlohmann::json{{"folder", step.folder}, {"steps", step.steps}};
    if (step.repository) j["repository"] = *step.repository;
}

void from_json(const nlohmann::json& j, ReinstallStep& step) {
    step.folder = j.at("folder").get<std::string>();
    step.steps = j.at("steps").get<std::vector<std::vector<std::string>>>();
    // The step passed in may already hold a repository, which must not survive when the JSON has
    // none.
    step.repository.reset();
    if (auto it = j.find("repository"); it != j.end() && !it->is_null()) step.repository = it->get<std::string>();
}

}  // namespace tesset

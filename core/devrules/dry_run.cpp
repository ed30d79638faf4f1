/*
 * Turns the result of a tool's dry run into notes a user can read. A run that failed or was cut
 * short yields one sentence instead of its output, since a partial list would understate what
 * goes. Otherwise each line is trimmed, has the home path shortened and is kept only if it still
 * says something.
 */
#include "core/devrules/dry_run.h"

#include "core/devrules/rule_text.h"

#include <string_view>

namespace tesset::DryRun {

namespace {

std::string trimmedSpacesAndTabs(std::string_view line) {
    auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    return std::string(line.substr(first, line.find_last_not_of(" \t") - first + 1));
}

void replaceAll(std::string& line, const std::string& what, std::string_view with) {
    // An empty `what` matches at every position, so the loop below would never end.
    if (what.empty()) return;
    // The search resumes after the inserted text, so a replacement is never itself replaced.
    for (size_t at = line.find(what); at != std::string::npos; at = line.find(what, at + with.size()))
        line.replace(at, what.size(), with);
}

// Rulers such as "-----" or "== ==" say nothing.
bool saysSomething(std::string_view line) { return line.find_first_not_of("-=_ ") != std::string_view::npos; }

}  // namespace

std::vector<std::string> notes(const std::string& tool, const std::string& shown, const ProcessResult& result,
                               const std::filesystem::path& home, size_t limit) {
    const std::string heading = tool + "'s dry run (" + shown + ")";
    if (result.timedOut || result.launchFailed || !result.outputComplete || result.status != 0)
        return {heading + " didn't finish. Run it yourself to see what would go."};
    std::vector<std::string> kept;
    for (const std::string& raw : RuleText::lines(result.output())) {
        std::string line = trimmedSpacesAndTabs(raw);
        replaceAll(line, home.native(), "~");
        if (!line.empty() && saysSomething(line)) kept.push_back(std::move(line));
    }
    if (kept.empty()) return {heading + " printed nothing."};
    std::vector<std::string> out{heading + " says:"};
    for (size_t i = 0; i < kept.size() && i < limit; ++i) out.push_back("\u2022 " + kept[i]);
    // With 13 kept lines and a limit of 10, the result is the heading, 10 bullets and "…and 3 more
    // lines."
    if (kept.size() > limit) out.push_back("\u2026and " + std::to_string(kept.size() - limit) + " more lines.");
    return out;
}

}  // namespace tesset::DryRun

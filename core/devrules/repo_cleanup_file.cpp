/*
 * Reads the text of a repository's .tessetclean file and finds the folders it names. parse turns
 * each line into a relative pattern with an optional rebuild text, or into a problem to report.
 * folders then expands one pattern below the root, a path part at a time, and keeps just the
 * folders that exist. It relies on parse having refused patterns that lead out of the repository.
 */
#include "core/devrules/repo_cleanup_file.h"

#include "core/foundation/file_system.h"

#include <fnmatch.h>
#include <sys/stat.h>

namespace tesset::RepoCleanupFile {

namespace {

constexpr size_t perLevel = 500;

std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The rebuild text is only ever shown: control characters (C0, DEL, C1) go.
std::string printable(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) continue;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Checks the pattern part by part, so "a/../b" is refused for its middle part and "a//b" for its
// empty one. Only a whole part counts: ".github" passes although ".git" doesn't.
bool refused(const std::string& pattern) {
    if (pattern.empty() || pattern[0] == '/' || pattern[0] == '~') return true;
    std::string_view rest = pattern;
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == ".." || part == ".git" || part == "**") return true;
        if (slash == std::string_view::npos) return false;
        rest.remove_prefix(slash + 1);
    }
}

bool hasWildcard(std::string_view part) { return part.find_first_of("*?[") != std::string_view::npos; }

}  // namespace

Parsed parse(std::string_view text) {
    Parsed parsed;
    size_t number = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so the number in a problem matches
        // the line in the file.
        ++number;
        const auto newline = text.find('\n');
        std::string_view raw = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        // Files written on other systems end their lines with CR LF.
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        // A comment inside a line needs a space before its #, so "build#1" stays whole. It is cut
        // before the rebuild text is looked for: "out/ rebuild: make all # slow" gives the pattern
        // "out" and the rebuild text "make all".
        if (auto comment = line.find(" #"); comment != std::string::npos) line = trimmed(line.substr(0, comment));
        std::string pattern = line;
        std::optional<std::string> rebuild;
        if (auto at = line.find("rebuild:"); at != std::string::npos) {
            pattern = trimmed(line.substr(0, at));
            std::string command = trimmed(printable(line.substr(at + 8)));
            if (!command.empty()) rebuild = command;
        }
        while (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
        if (pattern.starts_with("./")) pattern.erase(0, 2);
        // Comes after trailing slashes and one leading "./" are removed, so "./build/" is accepted
        // as "build". A line that was only "/" is empty by now and is refused.
        if (refused(pattern)) {
            parsed.problems.push_back("Line " + std::to_string(number) + " of .tessetclean was left out: a folder must be "
                                      "inside the repository, written relative to it.");
            continue;
        }
        parsed.entries.push_back({pattern, rebuild});
    }
    return parsed;
}

// Expects a pattern that parse accepted. With an empty one there are no parts to follow and the
// root itself would be returned.
std::vector<std::filesystem::path> folders(const std::string& pattern, const std::filesystem::path& root) {
    std::vector<std::string> parts;
    std::string_view rest = pattern;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty()) parts.emplace_back(part);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    std::vector<std::filesystem::path> current{root};
    for (const std::string& part : parts) {
        std::vector<std::filesystem::path> next;
        for (const auto& folder : current) {
            // FNM_PERIOD keeps "*" from matching hidden names, so .cache needs a pattern that
            // starts with a dot. Since ".g*" would match .git, that name is excluded here as well
            // as in parse.
            if (hasWildcard(part)) {
                for (const std::string& entry : FileSystem::childNames(folder))
                    if (entry != ".git" && ::fnmatch(part.c_str(), entry.c_str(), FNM_PERIOD) == 0)
                        next.push_back(folder / entry);
            } else if (part != ".git") {
                next.push_back(folder / part);
            }
            // Checked after each parent folder, so one folder with 2,000 matches still adds them
            // all. The loop below then stops at 500 that are folders.
            if (next.size() > perLevel) break;
        }
        std::vector<std::filesystem::path> kept;
        for (const auto& entry : next) {
            // Plain parts were added without a look at the disk, so this is where missing paths
            // and files drop out.
            auto status = FileSystem::status(entry);
            if (status && S_ISDIR(status->st_mode)) kept.push_back(entry);
            if (kept.size() == perLevel) break;
        }
        current = std::move(kept);
        if (current.empty()) break;
    }
    return current;
}

}  // namespace tesset::RepoCleanupFile

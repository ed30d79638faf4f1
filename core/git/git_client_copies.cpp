// What tells a copy of someone else's repository from one holding work of the user's.
#include "core/git/git_client.h"

#include "core/foundation/file_url.h"
#include "core/foundation/text.h"
#include "core/git/git_output_text.h"
#include "core/git/repo_discovery.h"

#include <algorithm>
#include <variant>

namespace tesset {

namespace {

// "+refs/heads/*:refs/heads/*" or "+refs/*:refs/*": the remote's branches land as local ones.
bool mapsBranchesOntoThemselves(std::string refspec) {
    if (!refspec.empty() && refspec.front() == '+') refspec.erase(0, 1);
    const size_t colon = refspec.find(':');
    if (colon == std::string::npos) return false;
    const std::string from = refspec.substr(0, colon);
    return from == refspec.substr(colon + 1) && (from == "refs/heads/*" || from == "refs/*");
}

}  // namespace

std::optional<bool> GitClient::mirrorsRemote(const std::filesystem::path& repo) const {
    // "mirror = true" alone is a push mirror: its branches are the user's, pushed out only now and then.
    // The fetch settings are read from the configuration listing every run is checked against.
    std::string listing;
    if (!runner || std::holds_alternative<ProcessResult>(configurationOptions(repo, &listing))) return std::nullopt;
    std::vector<std::string> mirrored;
    const auto pieces = GitOutput::split(listing, '\0', true);
    for (size_t i = 1; i < pieces.size(); i += 2) {  // pairs of origin and "key\nvalue"
        const std::string_view entry = pieces[i];
        const size_t newline = entry.find('\n');
        if (newline == std::string_view::npos || !mapsBranchesOntoThemselves(std::string(entry.substr(newline + 1))))
            continue;
        const std::string_view key = entry.substr(0, newline);  // "remote.<name>.fetch"
        if (key.size() > 13 && Text::startsWith(key, "remote.") && Text::endsWith(key, ".fetch"))
            mirrored.emplace_back(key.substr(7, key.size() - 13));
    }
    if (mirrored.empty()) return false;
    // The branches are the remote's only as of the last fetch, and a backup made this way takes
    // pushes of branches no other repository has: each tip must be on the remote as it is now.
    ProcessResult tips = run(repo, {"for-each-ref", "--format=%(objectname)", "refs/heads/"});
    if (!tips.succeeded()) return std::nullopt;
    const std::vector<std::string> commits = GitOutput::lines(tips.output());
    for (const std::string& remote : mirrored) {
        const auto folder = offlineRepository(repo, remote);
        if (folder && holdsAll(*folder, commits)) return true;
    }
    return false;
}

std::optional<std::filesystem::path> GitClient::offlineRepository(const std::filesystem::path& repo,
                                                                   const std::string& remote) const {
    if (remote.empty() || remote.front() == '-') return std::nullopt;
    ProcessResult url = run(repo, {"remote", "get-url", remote});
    if (!url.succeeded()) return std::nullopt;
    const std::string text = Text::trimmed(url.output());
    // Only a folder on this Mac is read without a network; a percent sign may be decoded or not.
    if (text.empty() || text.find('%') != std::string::npos) return std::nullopt;
    std::filesystem::path folder;
    if (Text::startsWith(text, "file://")) {
        auto parsed = FileURL::parse(text);
        if (!parsed) return std::nullopt;
        folder = parsed->path;
    } else if (text.front() == '/' || Text::startsWith(text, "./") || Text::startsWith(text, "../")) {
        folder = text.front() == '/' ? std::filesystem::path(text) : repo / text;
    } else {
        return std::nullopt;
    }
    // The remote itself, never a repository around it that git would find by looking upward.
    if (RepoDiscovery::isGitFolder(folder)) return folder;
    if (RepoDiscovery::isGitFolder(folder / ".git")) return folder / ".git";
    return std::nullopt;
}

bool GitClient::holdsAll(const std::filesystem::path& remote, const std::vector<std::string>& commits) const {
    constexpr size_t batch = 500;  // keeps the command line short
    for (size_t at = 0; at < commits.size(); at += batch) {
        std::vector<std::string> arguments{"rev-list", "--count"};
        for (size_t i = at; i < std::min(commits.size(), at + batch); ++i) {
            // Anything but a hexadecimal name could be read as an option or a range.
            const std::string& sha = commits[i];
            if (sha.empty() || sha.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
            arguments.push_back(sha);
        }
        arguments.insert(arguments.end(), {"--not", "--branches", "--tags", "--"});
        // A commit the remote lacks makes git fail: not there, so not held.
        ProcessResult result = run(remote, arguments);
        if (!result.succeeded() || GitOutput::count(result.output()) != 0) return false;
    }
    return true;
}

std::optional<int> GitClient::branchCommitCount(const std::filesystem::path& repo) const {
    ProcessResult result = run(repo, {"rev-list", "--count", "--branches", "--"});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::count(result.output());
}

std::optional<int> GitClient::commitsBeyond(const std::filesystem::path& repo, const std::string& revision) const {
    // A revision that starts with "-" would be read as an option.
    if (revision.empty() || revision.front() == '-') return std::nullopt;
    ProcessResult result =
        run(repo, {"rev-list", "--count", "HEAD", "--branches", "--not", revision + "^{commit}", "--"});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::count(result.output());
}

}  // namespace tesset

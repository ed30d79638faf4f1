// What tells a copy of someone else's repository from one holding work of the user's.
#include "core/git/git_client.h"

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
    ProcessResult result = run(repo, {"config", "-z", "--get-regexp", "^remote\\..*\\.fetch$"});
    // Status 1 with nothing written: no such setting.
    if (result.status == 1 && !result.timedOut && !result.launchFailed && result.outputComplete &&
        result.stdoutBytes.empty())
        return false;
    if (!result.succeeded()) return std::nullopt;
    for (const std::string& entry : GitOutput::nulSeparated(result.stdoutBytes)) {
        const size_t newline = entry.find('\n');
        if (newline != std::string::npos && mapsBranchesOntoThemselves(entry.substr(newline + 1))) return true;
    }
    return false;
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

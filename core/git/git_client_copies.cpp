// What tells a copy of someone else's repository from one holding work of the user's.
#include "core/foundation/text.h"
#include "core/git/git_client.h"

#include <algorithm>
#include <cctype>

namespace tesset {

namespace {

// git's spellings of true; a key given without a value is true too.
bool isTrue(std::string value) {
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    return value == "true" || value == "yes" || value == "on" || value == "1";
}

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
    ProcessResult result = run(repo, {"config", "-z", "--get-regexp", "^remote\\."});
    // Status 1 with nothing written: no such setting.
    if (result.status == 1 && !result.timedOut && !result.launchFailed && result.outputComplete &&
        result.stdoutBytes.empty())
        return false;
    if (!result.succeeded()) return std::nullopt;
    for (const std::string& entry : GitOutput::nulSeparated(result.stdoutBytes)) {
        const size_t newline = entry.find('\n');
        const std::string key = entry.substr(0, newline);
        const std::string value = newline == std::string::npos ? "true" : entry.substr(newline + 1);
        if (Text::endsWith(key, ".mirror") && isTrue(value)) return true;
        if (Text::endsWith(key, ".fetch") && mapsBranchesOntoThemselves(value)) return true;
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

#pragma once
#include "core/git/discovered_repo.h"
#include "core/git/git_client.h"
#include "core/git/only_on_this_mac.h"
#include "core/scan/cleanup_item.h"
#include "core/scan/cleanup_measuring.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tesset {

// Keeps a scan from offering a folder that holds a git repository with work that exists only on this
// Mac, or one git couldn't check. A folder walked while the rules still look is checked as soon as its
// walk ends, one folder at a time on a thread of its own, so that git answers while a slow rule waits
// for its tool; the last check takes that answer when it is about the same repositories (a check
// still queued then runs at once, beside the others), and asks git itself otherwise.
class RepositoryGuard {
public:
    // `perItemTimeout`: seconds a look for the repositories in one folder may take.
    RepositoryGuard(std::optional<GitClient> git, double perItemTimeout);
    ~RepositoryGuard();  // waits for the checks under way
    RepositoryGuard(const RepositoryGuard&) = delete;
    RepositoryGuard& operator=(const RepositoryGuard&) = delete;

    // Starts checking `folder`, in which a walk found `found`, unless it was checked already. Any thread.
    void checkAhead(const std::string& folder, const OnlyOnThisMac::ReposInside& found);

    // Takes out every folder item that holds a repository with unsaved or unchecked work, its measure
    // with it, and says why in `warnings`, in item order. An item whose walk noted the repositories
    // inside is not listed again.
    void guard(std::vector<CleanupItem>& items, std::vector<CleanupMeasuring::ItemMeasure>& measures,
               std::vector<std::string>& warnings);

private:
    using Reason = std::optional<std::string>;
    struct Check {
        std::vector<DiscoveredRepo> repos;
        std::shared_future<Reason> reason;
    };
    struct Pending {
        std::string folder;
        OnlyOnThisMac::ReposInside found;
        std::promise<Reason> answer;
    };

    Reason reason(const std::string& folder, const OnlyOnThisMac::ReposInside& found);
    // Asks about a queued check and tells whoever waits for it.
    void answer(Pending& pending);
    void serve();

    std::optional<GitClient> git_;
    double timeout_;
    std::mutex lock_;
    std::condition_variable work_;  // a check was queued, or the end came
    std::map<std::string, Check> checks_;  // by folder
    std::deque<Pending> queue_;
    bool closing_ = false;
    size_t idle_ = 0;  // threads waiting for a check
    std::vector<std::thread> threads_;
};

}  // namespace tesset

/*
 * Looks through the top level of a Trash folder and gathers, for each item, sentences on why it
 * may be worth keeping. Control runs from review() to reasons() for one item, then to walk() for
 * what lies below it, and on to repositoryReasons() for the repositories found there. One entry
 * budget is passed by reference through all of these, so a huge item leaves less for those after
 * it, and a spent budget marks the outcome as incomplete. Git is asked about a repository only
 * after gitRefusal() has read its settings and found no objection.
 */
#include "core/emptying/trash_review.h"

#include "core/foundation/credential_names.h"
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/text.h"
#include "core/git/only_on_this_mac.h"
#include "core/moving/move_confirmation.h"
#include "core/emptying/trash_lister.h"
#include "platform/file_descriptor.h"
#include "platform/mounted_volumes.h"
#include "platform/package_folder.h"
#include "platform/user_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>

namespace tesset {

namespace {

std::string plural(int n, const std::string& singular, const std::string& many) { return n == 1 ? singular : many; }

// What the walk below one item gathered.
struct Inside {
    // The folders that hold a ".git" entry, not the ".git" itself.
    std::vector<std::filesystem::path> repositories;
    std::map<std::string, int> kinds;  // by description
    // Files counted by name and size alone; their content isn't read.
    int keyNamed = 0;
};

// Walks below an open folder without following links, spending one unit of budget per entry.
// Returns false once the budget is spent.
bool walk(int folder, const std::filesystem::path& at, int& budget, Inside& found, int depth) {
    std::vector<std::string> names;
    platform::entryNames(folder, names);
    for (const auto& name : names) {
        // The budget drops before the entry is looked at, so a budget of 10 covers nine entries
        // and stops at the tenth. The zero stays in the caller's variable, which is how review()
        // learns that the walk was cut short.
        if (--budget <= 0) return false;
        struct stat st {};
        const bool known = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (known && S_ISLNK(st.st_mode)) continue;
        const bool isFolder = known && S_ISDIR(st.st_mode);
        const std::string extension = Text::lowercased(Paths::extension(name));
        // Tested before the folder check, so a library that is really a folder counts as one thing
        // and isn't entered. Repositories or key-like files inside it are not reported separately.
        if (auto kind = TrashReview::kinds().find(extension); kind != TrashReview::kinds().end()) {
            ++found.kinds[kind->second];
            continue;
        }
        if (isFolder) {
            if (name == ".git") {
                // The repository is the folder being read, so its path is recorded. Only ".git"
                // itself is left unentered; its siblings are still walked, which finds
                // repositories nested further down.
                found.repositories.push_back(at);
                continue;
            }
            if (name == "node_modules" || platform::packageFolderExtensions().contains(extension)) continue;
            // Deep enough for any real tree, and no deeper than the descriptors allow.
            if (depth >= 256) continue;
            // Opened relative to the parent's descriptor and with O_NOFOLLOW: if the folder is
            // swapped for a link after the check above, the open fails instead of leading the walk
            // out of the item.
            const platform::FileDescriptor inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.ok() && !walk(inner.get(), at / name, budget, found, depth + 1)) return false;
            continue;
        }
        // A ".git" that is a plain file, as in a linked worktree or a submodule, marks a
        // repository too. gitRefusal() later declines to have git asked about it.
        if (name == ".git") {
            found.repositories.push_back(at);
        } else if (CredentialNames::matches(name, known && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0)) {
            ++found.keyNamed;
        }
    }
    return true;
}

// Expects a lower-case key. The named keys and "filter." settings can hold commands that git runs,
// for example "filter.lfs.clean". Includes are refused because they bring in settings from other
// files, which the reading in gitRefusal() doesn't follow.
bool refusedKey(const std::string& key) {
    return key == "core.fsmonitor" || key == "core.sshcommand" || key == "core.pager" || key == "diff.external" ||
           key.starts_with("filter.") || key.starts_with("include.") || key.starts_with("includeif.");
}

}  // namespace

const std::map<std::string, std::string>& TrashReview::kinds() {
    // Extensions must be entered in lower case and without the dot, since lookups lower-case the
    // name's extension first. The description "a backup" is also compared as text in reasons(), so
    // the two must change together.
    static const std::map<std::string, std::string> table{
        {"photoslibrary", "a Photos library"},
        {"migratedphotolibrary", "a Photos library"},
        {"aplibrary", "an Aperture library"},
        {"musiclibrary", "a Music library"},
        {"tvlibrary", "a TV library"},
        {"imovielibrary", "an iMovie library"},
        {"fcpbundle", "a Final Cut Pro library"},
        {"logicx", "a Logic Pro project"},
        {"band", "a GarageBand project"},
        {"lrcat", "a Lightroom catalog"},
        {"lrlibrary", "a Lightroom library"},
        {"pvm", "a Parallels virtual machine"},
        {"utm", "a UTM virtual machine"},
        {"vmwarevm", "a VMware virtual machine"},
        {"vbox", "a VirtualBox virtual machine"},
        {"keychain", "a keychain"},
        {"keychain-db", "a keychain"},
        {"kdbx", "a password database"},
        {"kdb", "a password database"},
        {"opvault", "a 1Password vault"},
        {"agilekeychain", "a 1Password vault"},
        {"sparsebundle", "a disk image bundle (often a backup or an encrypted vault)"},
        {"backup", "a backup"},
        {"bak", "a backup"},
    };
    return table;
}

std::vector<std::filesystem::path> TrashReview::trashFolders(const std::filesystem::path& home) {
    std::vector<std::filesystem::path> folders{home / ".Trash"};
    // The user number below belongs to whoever runs the program. For another home it would pick
    // the wrong person's folders on the other volumes, so only that home's own Trash is returned.
    if (ProtectionPolicy::key(home) != ProtectionPolicy::key(platform::userHome())) return folders;
    const std::string uid = std::to_string(::getuid());
    for (const auto& volume : platform::mountedVolumes()) {
        if (volume.isHidden || volume.path == "/") continue;
        const auto folder = volume.path / ".Trashes" / uid;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(folder);
    }
    return folders;
}

std::set<std::string> TrashReview::paths(const std::vector<WaitingItem>& waiting) {
    std::set<std::string> out;
    for (const auto& item : waiting)
        if (item.outcome.trashedPath) out.insert(Paths::resolvingLinks(*item.outcome.trashedPath));
    return out;
}

bool TrashReview::namedLikeBackup(std::string_view name) {
    const std::string lowered = Text::lowercased(name);
    // Starts with one empty word so that back() is valid from the first character on.
    std::vector<std::string> words(1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(lowered.data());
    const auto length = static_cast<int32_t>(lowered.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        // Moves i past one whole character. Malformed bytes give a negative c, which then
        // separates words just as punctuation does.
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && (u_isalpha(c) || u_isdigit(c)))
            words.back().append(lowered, static_cast<size_t>(start), static_cast<size_t>(i - start));
        else if (!words.back().empty())
            words.emplace_back();
    }
    // "bak" has to be a whole word, while "backup" may sit anywhere in one. "My_Bak (2)" splits
    // into "my", "bak" and "2" and matches; "bakery" doesn't; "mybackup2" does.
    return std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return word == "bak" || word.find("backup") != std::string::npos;
    });
}

std::optional<std::string> TrashReview::gitRefusal(const std::filesystem::path& repository) const {
    const std::string settings = "its settings would run a program";
    const std::string unreadable = "its settings can't be read safely";
    // Only a plain repository folder: a ".git" link file or a shared one ("commondir") takes its
    // settings from elsewhere.
    struct stat st {};
    if (::lstat((repository / ".git").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return unreadable;
    if (::lstat((repository / ".git" / "commondir").c_str(), &st) == 0) return unreadable;
    const auto config = repository / ".git" / "config";
    // A link in place of the config file is refused as well, because lstat reports the link itself
    // and not the file it points to.
    if (::lstat(config.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return unreadable;
    // Reading one file with "--file" follows no include and runs nothing.
    const ProcessResult read = git->run(repository, {"config", "--file", config.string(), "-z", "--get-regexp", "."});
    // Git exits with 1 and prints nothing when no setting matches, so an empty config has nothing
    // to refuse. Other failures, a timeout included, count as unreadable.
    if (read.status == 1 && !read.timedOut && !read.launchFailed && read.stdoutBytes.empty()) return std::nullopt;
    if (!read.succeeded()) return unreadable;
    for (const std::string& entry : GitOutput::nulSeparated(read.stdoutBytes)) {
        // With "-z" a newline parts the key from its value, so "core.pager\nless" yields
        // "core.pager". A setting without a value has no newline, and the whole entry is then the
        // key.
        const std::string key = Text::lowercased(entry.substr(0, entry.find('\n')));
        if (refusedKey(key)) return settings;
    }
    return std::nullopt;
}

std::vector<std::string> TrashReview::repositoryReasons(const std::vector<std::filesystem::path>& repositories,
                                                        const std::filesystem::path& inside) const {
    if (repositories.empty()) return {};
    const int total = static_cast<int>(repositories.size());
    if (!git)
        return {"It contains " + std::to_string(total) + " git repositor" + plural(total, "y", "ies") +
                ". git isn't available to check them for unpushed work."};

    // A negative limit counts as 0, and a limit above the number of repositories is cut to it, so
    // the loop stays inside the list.
    const int checked = std::clamp(repositoryLimit, 0, total);
    const std::string item = Paths::standardized(inside.native());
    std::vector<std::string> out;
    for (int i = 0; i < checked; ++i) {
        const auto& root = repositories[static_cast<size_t>(i)];
        const std::string opening = Paths::standardized(root.native()) == item
                                        ? std::string("It is a git repository")
                                        : "It contains the git repository " + Paths::lastComponent(root.native());
        // This has to come before the report below, which runs git in the repository. A refused
        // repository still gets a sentence, so the user learns that it was left unchecked.
        if (auto refusal = gitRefusal(root)) {
            out.push_back(opening + ", but " + *refusal + ", so git wasn't asked whether it holds work that exists only here.");
            continue;
        }
        const RepoWork work = OnlyOnThisMac::report(DiscoveredRepo{root, false}, *git);
        if (!work.needsAttention()) continue;
        std::vector<std::string> parts = MoveConfirmation::workCounts(work);
        if (work.lacksRemoteForItsWork()) parts.push_back("no remote, so it exists only here");
        // A question git couldn't answer must not pass for a repository with nothing to lose.
        if (work.couldNotCheck()) parts.push_back(MoveConfirmation::couldNotCheckPart);
        out.push_back(opening + " with " + Text::joined(parts, ", ") + ".");
    }
    if (total > checked)
        out.push_back("It contains " + std::to_string(total) + " git repositories; Mivane checked the first " +
                      std::to_string(checked) + ".");
    return out;
}

std::vector<std::string> TrashReview::reasons(const std::filesystem::path& item, int& budget) const {
    std::vector<std::string> out;
    const std::string name = Paths::lastComponent(item.native());
    const std::string extension = Text::lowercased(Paths::extension(name));
    const auto kind = kinds().find(extension);
    if (kind != kinds().end()) out.push_back("It is " + kind->second + ".");
    // Cuts off the extension and its dot: "My backup.zip" leaves "My backup", which is named like
    // a backup. For "my backup.bak" the kind already says "a backup", so the second sentence is
    // held back.
    const std::string stem = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
    if (namedLikeBackup(stem) && (kind == kinds().end() || kind->second != "a backup"))
        out.push_back("Its name says backup.");

    const auto status = FileSystem::status(item);
    // Without a status the item can't be told to be a file or a folder, so only what its name gave
    // is returned.
    if (!status) return out;
    if (!S_ISDIR(status->st_mode)) {
        if (CredentialNames::matches(name, static_cast<int64_t>(status->st_size)))
            out.push_back("Its name looks like a key or secret (not opened).");
        return out;
    }
    // An item that is itself a known kind is not searched, just as walk() doesn't enter one
    // further down.
    if (kind != kinds().end()) return out;

    Inside found;
    struct stat st {};
    // Recorded ahead of the walk, because the budget may run out before the walk reaches this
    // entry. It also catches a ".git" that is a link, which the walk passes over.
    if (::lstat((item / ".git").c_str(), &st) == 0) found.repositories.push_back(item);
    const platform::FileDescriptor folder(::open(item.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.ok()) walk(folder.get(), item, budget, found, 0);

    // The item's own repository is often found twice, above and by the walk, and the map keeps one
    // of each standardised path. Its sorted order also makes the choice of which repositories fall
    // within repositoryLimit the same from one review to the next.
    std::map<std::string, std::filesystem::path> unique;
    for (const auto& root : found.repositories) unique.emplace(Paths::standardized(root.native()), root);
    std::vector<std::filesystem::path> repositories;
    for (const auto& [key, root] : unique) repositories.push_back(root);
    for (auto& sentence : repositoryReasons(repositories, item)) out.push_back(std::move(sentence));

    for (const auto& [description, count] : found.kinds) {
        if (count == 1)
            out.push_back("It contains " + description + ".");
        else
            out.push_back("It contains " + std::to_string(count) + " items that are each " + description + ".");
    }
    if (found.keyNamed > 0)
        out.push_back("It contains " + std::to_string(found.keyNamed) + " file" + plural(found.keyNamed, "", "s") +
                      " named like keys or secrets (not opened).");
    return out;
}

TrashReviewOutcome TrashReview::review(const std::filesystem::path& folder, const std::set<std::string>& skipping) const {
    auto read = TrashLister::folderNames(folder);
    if (read.error != 0) return read.missing() ? TrashReviewOutcome::missing() : TrashReviewOutcome::notAllowed();
    // Sorting fixes which items are reached before the budget runs out, whatever order the file
    // system gives.
    std::sort(read.names.begin(), read.names.end());
    int budget = entryLimit;
    int checked = 0;
    std::vector<TrashFinding> findings;
    const std::string base = folder.native();
    for (const auto& name : read.names) {
        if (name == ".DS_Store") continue;
        const std::string path = base.ends_with('/') ? base + name : base + "/" + name;
        if (skipping.contains(Paths::resolvingLinks(path))) continue;
        // Reached only when an item is still left to check. Loose files spend no budget, so this
        // follows from folders walked earlier or from a limit below 1.
        if (budget < 1) return TrashReviewOutcome::reviewed(std::move(findings), checked, true);
        ++checked;
        auto why = reasons(path, budget);
        if (!why.empty()) findings.push_back({path, name, TrashLister::addedDate(path), std::move(why)});
    }
    // The last item may have used up the budget itself, in which case it was counted as checked
    // but not fully walked.
    return TrashReviewOutcome::reviewed(std::move(findings), checked, budget < 1);
}

}  // namespace tesset

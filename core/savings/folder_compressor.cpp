/*
 * Estimates what compressing a folder would win back, gives the reasons to refuse one, compares
 * two trees and puts an uncompressed original back. One shared walk, which follows no links and
 * stays out of other mounts, lists the items for the estimate, the tree maps and the repository
 * search. The maps turn each item into a line of text: `firstDifference` compares them with file
 * contents, while `signature` hashes them without. That signature must be stored as the outcome's
 * `contentHash` when the folder is compressed, because `uncompress` exchanges the two folders only
 * while the signature still matches.
 */
#include "core/savings/folder_compressor.h"

#include "core/foundation/byte_format.h"
#include "core/foundation/file_hasher.h"
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/git/repo_baseline.h"
#include "core/records/run_naming.h"
#include "core/trash/move_error.h"
#include "core/records/trash_inspector.h"
#include "platform/extended_attributes.h"
#include "platform/file_descriptor.h"
#include "platform/file_flags.h"
#include "platform/file_operations.h"
#include "platform/item_identity.h"
#include "platform/mount_point.h"
#include "platform/tree_walk.h"
#include "platform/opened_item.h"
#include "platform/package_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace tesset {

namespace fs = std::filesystem;

namespace {

using platform::FileDescriptor;

constexpr size_t sampleBytes = 262144;

// Told of each item below the root with its folder, name, relative path and status (a link's own);
// answers whether to enter a folder.
using Visit = std::function<bool(int folder, const std::string& name, const std::string& relative, const struct stat&)>;

// Every item below `root`, depth first, parents before children, names in byte order; links are
// visited, never followed, and what is mounted inside is not part of the folder. False when the root
// can't be opened as a folder or something in it couldn't be read (`unreadable` is told where).
bool walk(const fs::path& root, const Visit& visit,
          const std::function<void(const std::string& relative)>& unreadable = nullptr) {
    // O_NOFOLLOW refuses a root that is itself a link, but it judges only the last component: a
    // path ending in "/." still opens the folder it leads to.
    FileDescriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return false;
    bool whole = true;
    platform::TreeWalk tree;
    tree.sorted = true;
    tree.before = [&](const platform::WalkEntry& entry) {
        // The root arrives here at depth 0 and is entered without telling the visitor, so what
        // callers collect holds only items below it.
        if (entry.depth == 0) return platform::WalkStep::enter;
        return visit(entry.parent, entry.name, entry.relative, entry.status) ? platform::WalkStep::enter
                                                                             : platform::WalkStep::skip;
    };
    // A mount is passed over and the walk still counts as whole. Other trouble makes the result
    // false, yet the walk goes on, so callers still hear of the remaining items.
    tree.problem = [&](const platform::WalkProblem& problem) {
        if (problem.trouble == platform::WalkTrouble::mounted) return platform::WalkStep::skip;
        whole = false;
        if (unreadable) unreadable(problem.relative);
        return platform::WalkStep::skip;
    };
    // The root's "." judged against the root itself: only what lies below it can be another mount.
    return tree.run(fd.get(), ".").whole() && whole;
}

std::string lowered(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which the bytes
    // of non-ASCII names can be where char is signed.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// No answer counts as "not a package", so the walks enter such a folder like an ordinary one.
bool isPackageAt(const fs::path& path) { return platform::isPackage(path).value_or(false); }

std::string uncompressSentence(FolderCompressor::UncompressError::Kind kind) {
    return kind == FolderCompressor::UncompressError::Kind::folderGone
               ? "The compressed folder isn't at its place any more."
               : "The folder has changed since it was compressed, so Mivane leaves it as it is.";
}

}  // namespace

FolderCompressor::CompressError FolderCompressor::CompressError::notAllowed(std::string sentence) {
    // The constructor takes the text by value and the sentence by reference. Without this copy
    // both would come from one string, which the move may already have emptied.
    const std::string copy = sentence;
    return CompressError(Kind::notAllowed, std::move(sentence), 0, copy);
}

FolderCompressor::CompressError FolderCompressor::CompressError::notEnoughSpace(int64_t bytes) {
    return CompressError(Kind::notEnoughSpace, "", bytes,
                         "Compressing needs about " + ByteFormat::string(bytes) +
                             " free while it works. Nothing was changed.");
}

FolderCompressor::CompressError FolderCompressor::CompressError::copyFailed(std::string what) {
    // Built before `what` is moved into the error; afterwards its text could be gone. The
    // factories below keep the same order.
    const std::string sentence = "Making the compressed copy failed: " + what + " Nothing was changed.";
    return CompressError(Kind::copyFailed, std::move(what), 0, sentence);
}

FolderCompressor::CompressError FolderCompressor::CompressError::different(std::string relativePath) {
    const std::string sentence =
        "The compressed copy didn't match the original at " + relativePath + ", so nothing was changed.";
    return CompressError(Kind::different, std::move(relativePath), 0, sentence);
}

FolderCompressor::CompressError FolderCompressor::CompressError::repositoryChanged(std::string difference) {
    const std::string sentence =
        "A repository inside wasn't identical afterwards (" + difference + "), so the original was put back.";
    return CompressError(Kind::repositoryChanged, std::move(difference), 0, sentence);
}

FolderCompressor::CompressError FolderCompressor::CompressError::system(std::string step, int32_t code) {
    const std::string sentence = step + " failed (" + std::strerror(code) + "). Nothing was changed.";
    return CompressError(Kind::system, std::move(step), code, sentence);
}

FolderCompressor::UncompressError::UncompressError(Kind kind) : Error(uncompressSentence(kind)), kind_(kind) {}

FolderCompressor::FolderCompressor(ProtectionPolicy policy_, std::optional<ActionLog> log_,
                                   std::shared_ptr<Trashing> trash_, std::optional<GitClient> git_,
                                   fs::path workFolder_, fs::path ditto_)
    : policy(std::move(policy_)),
      log(std::move(log_)),
      trash(std::move(trash_)),
      git(std::move(git_)),
      workFolder(std::move(workFolder_)),
      ditto(std::move(ditto_)) {}

// Built once, on the first call. Entries have no dot and are lower-case, so a lookup must lower
// the extension first, as `ratio` does: "JPG" is found as "jpg".
const std::set<std::string>& FolderCompressor::incompressible() {
    static const std::set<std::string> extensions{"jpg", "jpeg", "heic", "png", "gif", "mp4", "mov", "m4v", "mp3",
                                                  "m4a", "aac",  "zip",  "gz",  "tgz", "xz",  "bz2", "7z",  "rar",
                                                  "dmg", "pkg",  "ipa",  "apk", "aab", "jar", "webp"};
    return extensions;
}

double FolderCompressor::ratio(const fs::path& file) {
    // The two tests that need no reading come first. Here 1 means nothing to win, which is also
    // the answer for each failure below, so a file that can't be judged adds no saving.
    if (incompressible().contains(lowered(Paths::extension(file.native())))) return 1;
    if (const auto flags = platform::fileFlags(file); flags && flags->compressed) return 1;
    // O_NONBLOCK: a pipe in the file's place gives nothing instead of a wait.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return 1;
    std::vector<unsigned char> input(sampleBytes);
    size_t filled = 0;
    // One read may deliver less than asked, so reading goes on until the sample is full or the
    // file ends. An interrupted read is tried again.
    while (filled < input.size()) {
        const ssize_t n = ::read(fd.get(), input.data() + filled, input.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 1;
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    // An empty sample has no ratio, and the division below would be by zero.
    if (filled == 0) return 1;
    std::vector<unsigned char> output(filled + 4096);
    // Goes in as the room in `output` and comes back as the compressed length.
    uLongf length = output.size();
    if (::compress2(output.data(), &length, input.data(), filled, Z_DEFAULT_COMPRESSION) != Z_OK || length == 0)
        return 1;
    // A full sample of 262144 bytes that shrinks to 65536 gives 0.25. Data that grows under zlib
    // is capped at 1, so the saving is never negative.
    return std::min(1.0, static_cast<double>(length) / static_cast<double>(filled));
}

std::optional<FolderCompressor::Estimate> FolderCompressor::estimate(const fs::path& folder, int samples) {
    std::vector<std::pair<fs::path, int64_t>> files;
    Estimate result;
    const bool listed = walk(folder, [&](int, const std::string&, const std::string& relative, const struct stat& st) {
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            files.emplace_back(folder / relative, static_cast<int64_t>(st.st_size));
            result.bytes += st.st_size;
        }
        // Packages aren't entered, so the files in them count neither in `bytes` nor in the
        // sample.
        return !(S_ISDIR(st.st_mode) && isPackageAt(folder / relative));
    });
    // One unreadable folder is enough to give no estimate, since the total would be too small.
    if (!listed) return std::nullopt;
    if (result.bytes == 0) return result;

    // Largest first, because big files decide the saving. The sort is stable: files of equal size
    // keep the walk's order, so an unchanged tree yields the same sample.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const size_t count = files.size();
    // Half of the sample is the largest files, the rest is spread evenly over the others. With 100
    // files and 8 samples, `half` is 4 and `step` 25: indexes 0 to 3, then 4, 29, 54 and 79.
    const size_t half = static_cast<size_t>(std::max(samples, 0) / 2);
    std::vector<size_t> chosen;
    for (size_t i = 0; i < std::min(half, count); ++i) chosen.push_back(i);
    // Below 4 samples the step is the whole count, so at most one file follows the largest ones;
    // this also avoids dividing by a `half` of 0.
    size_t step = count / (samples >= 4 ? half : 1);
    // The loop below would never end with a step of 0, which comes out when there are fewer files
    // than `half`.
    if (step < 2) step = 1;
    for (size_t at = half; at < count; at += step) chosen.push_back(at);

    double sampled = 0, win = 0;
    for (size_t at : chosen) {
        const double size = static_cast<double>(files[at].second);
        sampled += size;
        win += (1 - ratio(files[at].first)) * size;
    }
    // Scales the sample's win to the whole folder by size: 100 bytes won on 400 sampled, in a
    // folder of 1000, gives 250.
    result.saving = sampled > 0 ? static_cast<int64_t>(win * static_cast<double>(result.bytes) / sampled) : 0;
    return result;
}

std::optional<std::string> FolderCompressor::problem(const fs::path& url) const {
    // A folder URL may end in "/", which would make the status below follow a link.
    const fs::path folder = RunNaming::pathText(url);
    const auto st = FileSystem::status(folder);
    if (!st || !S_ISDIR(st->st_mode)) return "It isn't a folder.";
    // The receipt keeps names as text: the original couldn't be found again to put it back.
    if (!Text::isValidUTF8(folder.native())) return RunNaming::notText;
    // Asked once as a project and once as a personal folder; one permission is enough. When both
    // refuse, the project check's reason is shown.
    const auto asProject = policy.check(folder, true, false);
    const auto asPersonal = policy.check(folder, false, true);
    if (!asProject.isAllowed() && !asPersonal.isAllowed())
        return "Mivane leaves this folder as it is. " + *asProject.blockedReason;
    const std::string& path = folder.native();
    // Refuses the app itself and, through ".app/" in the path, anything inside one. The ".git"
    // test below works the same way.
    if (Paths::extension(path) == "app" || path.find(".app/") != std::string::npos)
        return "Apps are left as they are; macOS compresses its own.";
    if (Paths::lastComponent(path) == ".git" || path.find("/.git/") != std::string::npos)
        return "Git keeps its own data compressed.";
    if (Paths::standardized(path) == Paths::standardized(policy.home().native()))
        return "Your whole home folder is too much at once. Choose a folder in it.";
    return platform::mountProblem(folder);
}

std::map<std::string, std::string> FolderCompressor::entries(const fs::path& root, bool contents) {
    std::map<std::string, std::string> out;
    walk(root, [&](int folder, const std::string& name, const std::string& relative, const struct stat& st) {
        // The line starts with the file type, so a file replaced by a folder or link of the same
        // name differs. Numbers are decimal: a 12-byte file with mode 0644 starts "32768 420",
        // followed by its modification second and 12.
        std::string line = std::to_string(st.st_mode & S_IFMT);
        if (S_ISREG(st.st_mode)) {
            line += " " + std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
                    std::to_string(st.st_size);
            if (contents) line += " " + RepoBaseline::contentDigest(platform::pathInside(folder, name));
        } else if (S_ISLNK(st.st_mode)) {
            // One byte more than the reported length, so there is room even when the size is given
            // as 0. readlinkat adds no terminator; the line takes only the `n` bytes it returned.
            std::string target(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1, '\0');
            const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
            line += " -> " + (n >= 0 ? target.substr(0, static_cast<size_t>(n)) : std::string());
        } else if (S_ISDIR(st.st_mode)) {
            // A folder's own modification time and size stay out of its line; changed items inside
            // show up in their own lines.
            line += " " + std::to_string(st.st_mode & 07777);
        }
        // A whole copy keeps the owner and every extended attribute too (a copier drops what it
        // can't set, quietly).
        if (contents) {
            line += " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
            const auto attributes = platform::ExtendedAttributes::at(folder, name);
            if (!attributes) throw platform::FileOperationError("The extended attributes of " + relative + " couldn't be read.", errno);
            // Values are hashed because they can be long or binary, while the line has to stay
            // comparable text.
            for (const auto& [attribute, value] : *attributes)
                line += " " + attribute + "=" + FileHasher::sha256Data(value);
        }
        // If the walk then reports trouble at the same path, the callback below overwrites this
        // line, so a folder that was seen but not read doesn't pass for a readable one.
        out.emplace(relative, std::move(line));
        return true;
    }, [&](const std::string& relative) {
        // Never taken for an empty folder: what couldn't be read differs from anything.
        out[relative.empty() ? "." : relative] = unreadableEntry;
    });
    return out;
}

std::optional<std::string> FolderCompressor::firstDifference(const fs::path& a, const fs::path& b) {
    // The folders themselves: owner, permissions and attributes.
    const auto top = [](const fs::path& folder) -> std::optional<std::string> {
        struct stat st {};
        const auto attributes = platform::ExtendedAttributes::at(AT_FDCWD, folder.string());
        if (::stat(folder.c_str(), &st) != 0 || !attributes) return std::nullopt;
        std::string line = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                           std::to_string(st.st_mode & 07777);
        for (const auto& [attribute, value] : *attributes) line += " " + attribute + "=" + FileHasher::sha256Data(value);
        return line;
    };
    const auto topA = top(a);
    // When `a` can't be read this is a difference at once, so two unreadable folders never count
    // as equal. An unreadable `b` differs from the line of `a`.
    if (!topA || topA != top(b)) return ".";
    const auto left = entries(a, true);
    const auto right = entries(b, true);
    // Both maps are in byte order: walk them side by side.
    auto l = left.begin();
    auto r = right.begin();
    while (l != left.end() || r != right.end()) {
        // The smaller name is missing on the other side. With a, c on the left and a, b, c on the
        // right, the second round compares c with b and returns b.
        if (r == right.end() || (l != left.end() && l->first < r->first)) return l->first;
        if (l == left.end() || r->first < l->first) return r->first;
        // Not a plain comparison: two entries that both couldn't be read are equal as text but
        // must count as different.
        if (!sameEntry(l->second, r->second)) return l->first;
        ++l;
        ++r;
    }
    return std::nullopt;
}

std::string FolderCompressor::signature(const fs::path& folder) {
    std::string text;
    // The map's order makes the text the same for the same tree. An entry reads like "a.txt|32768
    // 420 1700000000 12". Changing this format would make every signature already recorded fail to
    // match in `uncompress`.
    for (const auto& [relative, line] : entries(folder, false)) {
        if (!text.empty()) text += '\n';
        text += relative + "|" + line;
    }
    return FileHasher::sha256Data(text);
}

std::vector<fs::path> FolderCompressor::repositories(const fs::path& touching) {
    // A set, because a repository at `touching` itself is found twice, by the upward search and by
    // the walk.
    std::set<std::string> found;
    // Upward, never above a folder such as /Users/name.
    fs::path at = Paths::standardized(touching.native());
    // "/Users/name" has three components, counting "/", and is still tested; "/Users" has two and
    // ends the search.
    while (std::distance(at.begin(), at.end()) > 2) {
        if (FileSystem::status(at / ".git")) {
            found.insert(at.native());
            break;
        }
        at = at.parent_path();
    }
    walk(touching, [&](int, const std::string& name, const std::string& relative, const struct stat& st) {
        // Judged by name alone, so a ".git" that is a plain file counts too, as in a linked
        // worktree. Its inside is skipped, but the walk goes on beside it and finds nested
        // repositories.
        if (name == ".git") {
            found.insert(Paths::standardized(Paths::parent((touching / relative).native())));
            return false;
        }
        return !(S_ISDIR(st.st_mode) && isPackageAt(touching / relative));
    });
    return {found.begin(), found.end()};
}

fs::path FolderCompressor::uncompress(const MoveOutcome& outcome) {
    if (outcome.status != MoveOutcome::Status::moved || !outcome.trashedPath || !outcome.contentHash)
        throw MoveError(MoveError::Kind::notMoved);
    // Both paths are judged before anything is opened, since both sides take part in the exchange.
    for (const fs::path& path : {fs::path(outcome.originalPath), fs::path(*outcome.trashedPath)})
        if (auto problem = ProtectionPolicy::pathProblem(path)) throw Error(*problem + " It wasn't put back.");
    // Both reached from the root one folder at a time, without following a link.
    const platform::FileDescriptor root(platform::openRetrying(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY));
    const fs::path trashed = *outcome.trashedPath;
    std::optional<platform::OpenedItem> original;
    try {
        // For "/a/b/c" this opens "a/b" below the root, and the next line opens "c" in that
        // folder. Failing at either step is reported as the item missing from the Trash.
        const auto folder = platform::openFolderBelow(root.get(), "/", trashed.parent_path().relative_path());
        original.emplace(platform::OpenedItem::at(folder.get(), trashed.filename().string(), trashed));
    } catch (const platform::FileOperationError&) {
        throw MoveError(MoveError::Kind::trashedItemMissing);
    }
    if (TrashInspector::isSameItem(outcome, std::nullopt, std::nullopt) == false)
        throw MoveError(MoveError::Kind::trashedItemReplaced);
    const auto parent =
        platform::openFolderBelow(root.get(), "/", fs::path(outcome.originalPath).parent_path().relative_path());
    return uncompress(outcome, *original, parent.get());
}

fs::path FolderCompressor::uncompress(const MoveOutcome& outcome, platform::OpenedItem& original, int folderParent) {
    // Repeated from the other overload because callers can come here directly with an original
    // they opened themselves; `contentHash` is dereferenced below.
    if (outcome.status != MoveOutcome::Status::moved || !outcome.trashedPath || !outcome.contentHash)
        throw MoveError(MoveError::Kind::notMoved);
    const fs::path folder = outcome.originalPath;
    if (auto problem = ProtectionPolicy::pathProblem(folder)) throw Error(*problem + " It wasn't put back.");
    // The compressed folder, through its open parent: a link planted on its path can't lead the
    // exchange elsewhere, and it is exchanged only while it is the folder judged here.
    std::optional<platform::OpenedItem> compressed;
    try {
        compressed.emplace(platform::OpenedItem::at(folderParent, folder.filename().string(), folder));
    } catch (const platform::FileOperationError&) {
        throw UncompressError(UncompressError::Kind::folderGone);
    }
    // Looked up through the opened item rather than the recorded path, so the type test and the
    // signature are about the folder that will be exchanged.
    const auto st = FileSystem::status(compressed->reachedPath());
    if (!st || !S_ISDIR(st->st_mode)) throw UncompressError(UncompressError::Kind::folderGone);
    // Must come before the exchange: anything added, removed or edited since compressing would
    // otherwise leave the folder's place along with the compressed copy.
    if (signature(compressed->reachedPath()) != *outcome.contentHash)
        throw UncompressError(UncompressError::Kind::folderChanged);
    try {
        original.exchange(*compressed);
    } catch (const platform::FileOperationError& error) {
        // ESTALE is told apart as a change of the folder after the check above; other codes are
        // reported as a failed system step.
        if (error.code() == ESTALE) throw UncompressError(UncompressError::Kind::folderChanged);
        throw CompressError::system("Swapping the original back", error.code());
    }
    return folder;
}

}  // namespace tesset

#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// A plain repository's refs and commits read from its own files, for the answers a scan would
// otherwise start git for. Anything not read with certainty (packed objects, replacement objects,
// odd ref names) gives no answer, and the caller asks git. Never throws.
namespace tesset::RefsOnDisk {

// The refs of a packed-refs file by name, each with its object name; absent when a line can't be
// read with certainty.
std::optional<std::map<std::string, std::string>> packedRefs(std::string_view text);

// The committer time (seconds since 1970) in the text of a commit object ("commit <size>", a 0 byte,
// then its headers); absent for anything unexpected.
std::optional<int64_t> committerTime(std::string_view object);

// The committer time (seconds since 1970) of the newest commit that HEAD or a local branch names,
// as "log -1 --branches HEAD" shows it; absent when there is none or it can't be read here.
std::optional<int64_t> newestTipTime(const std::filesystem::path& gitDir);

// The tree of the commit HEAD names, as git reads it; absent when HEAD names no commit yet or the
// commit can't be read here (a packed object, replacement objects).
std::optional<std::string> headTree(const std::filesystem::path& gitDir);

// What the HEAD of the git folder `gitDir` names: a branch (its full ref name) and the commit it
// points to ("" before its first commit), or a commit alone when detached. Absent when unsure.
struct Head {
    std::optional<std::string> branch;
    std::string commit;
};
std::optional<Head> head(const std::filesystem::path& gitDir);

// The time (seconds since 1970) of the last entry of a reflog, given the end of its file (lines of
// "<old> <new> <name> <<mail>> <time> <zone>", then a tab and the message, each ending in a line
// feed); `cut` when the file begins before that end. An inner none when it holds no entry; absent
// when the last entry can't be read with certainty.
std::optional<std::optional<int64_t>> lastReflogTime(std::string_view end, bool cut);

// Where the repository whose top folder is `top` keeps its own files (its ".git" folder, or the
// folder its ".git" file names) and the ones its worktrees share ("commondir", else the same).
struct GitFolders {
    std::filesystem::path own;
    std::filesystem::path common;
};
std::optional<GitFolders> gitFolders(const std::filesystem::path& top);
// `folders` with the shared folder its "commondir" names; absent when that file can't be read.
std::optional<GitFolders> withCommonFolder(GitFolders folders);

// Whether git accepts a repository file at `path` as ours: this user owns it, and no sudo stands between.
bool gitTrustsOwner(const std::filesystem::path& path);
// The folders of the repository at `folder`, its top folder or a bare repository's own folder, when
// git would open it there as ours; absent otherwise.
std::optional<GitFolders> ownRepository(const std::filesystem::path& folder);
// Whether `folder`, whose repository keeps its files in `folders`, is its top folder holding them in
// a ".git" folder of its own (not a ".git" file naming them elsewhere).
bool isTopFolder(const std::filesystem::path& folder, const GitFolders& folders);

// Whether the folder open as `folder` is a repository's top folder as git judges one while it
// looks for untracked files: a ".git" folder with a HEAD naming a ref or an object, and "objects"
// and "refs" folders. Absent when that can't be told here (a ".git" file naming a folder, a look
// that failed).
std::optional<bool> holdsRepository(int folder);

// Whether the repository at `folder` (its top folder, or a bare repository's folder) surely has no
// stash: no ref "refs/stash" could name, loose or packed, and no stash log. False when that can't be
// told here (a reference table, a file that can't be read, a repository git wouldn't open as ours).
bool holdsNoStash(const std::filesystem::path& folder);

// The time of the newest reflog entry of the repository at `top`: its HEAD, its stash and the HEAD
// of each of its linked worktrees, wherever they lie. An inner none when it keeps no reflog; absent
// when one can't be read here (a reference table, a log that isn't a plain file).
std::optional<std::optional<int64_t>> newestReflogTime(const std::filesystem::path& top);

}  // namespace tesset::RefsOnDisk

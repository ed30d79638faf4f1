#include "core/git/refs_on_disk.h"

#include "core/foundation/file_system.h"
#include "core/foundation/text.h"
#include "core/git/git_client.h"
#include "core/git/repo_discovery.h"
#include "platform/bounded_file.h"
#include "platform/look.h"

#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <set>
#include <vector>

namespace tesset::RefsOnDisk {

namespace {

constexpr size_t smallFileLimit = 4 * 1024 * 1024;
constexpr size_t objectLimit = 16 * 1024 * 1024;
// Past these many branches or folders of them, git is asked.
constexpr size_t tipLimit = 256;
constexpr int folderDepthLimit = 16;

bool isHex(std::string_view text, size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<seconds> <zone>" after a mail's ">", as commits and reflog lines end: the seconds, or absent
// when the rest is anything else.
std::optional<int64_t> timeAfterMail(std::string_view rest) {
    if (rest.size() < 8 || rest[0] != ' ') return std::nullopt;
    rest.remove_prefix(1);
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 15) return std::nullopt;
    const std::string_view digits = rest.substr(0, space);
    const std::string_view zone = rest.substr(space + 1);
    if (!isDigits(digits)) return std::nullopt;
    if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') || !isDigits(zone.substr(1))) return std::nullopt;
    return std::stoll(std::string(digits));
}

// Surely not there: a look found nothing (one that failed is no answer).
bool absent(const std::filesystem::path& path) { return platform::lookAt(path).absent(); }

std::optional<std::string> readSmall(const std::filesystem::path& file) {
    return platform::BoundedFile::read(file, smallFileLimit, platform::BoundedFile::Links::refuseFinal);
}

std::optional<std::string> inflated(const std::string& compressed) {
    std::string out;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    char buffer[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
        if (out.size() > objectLimit) status = Z_MEM_ERROR;
        if (status == Z_BUF_ERROR) break;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
}

// A loose object's text ("<kind> <size>", a 0 byte, then its body); absent for a packed object.
std::optional<std::string> looseObject(const std::filesystem::path& gitDir, const std::string& sha) {
    auto compressed = readSmall(gitDir / "objects" / sha.substr(0, 2) / sha.substr(2));
    if (!compressed) return std::nullopt;
    return inflated(*compressed);
}

// The committer time of a loose commit object; absent for a packed object or anything unexpected.
std::optional<int64_t> commitTime(const std::filesystem::path& gitDir, const std::string& sha) {
    auto object = looseObject(gitDir, sha);
    if (!object) return std::nullopt;
    return committerTime(*object);
}

// The ref files read so far, by name: HEAD and the branch it names are each read once.
using RefFiles = std::map<std::string, std::optional<std::string>>;

// The object a ref names, following symbolic refs as git does (the loose file first, then
// packed-refs): "" when the ref doesn't exist (an unborn branch), absent when unsure.
std::optional<std::string> target(const std::filesystem::path& gitDir, std::string name,
                                  const std::map<std::string, std::string>& packed, RefFiles& read) {
    for (int depth = 0; depth < 5; ++depth) {
        if (name.find("..") != std::string::npos) return std::nullopt;
        auto [file, unread] = read.try_emplace(name);
        if (unread) file->second = readSmall(gitDir / name);
        const std::optional<std::string>& text = file->second;
        if (!text) {
            if (FileSystem::hasEntry(gitDir / name)) return std::nullopt;
            auto found = packed.find(name);
            return found == packed.end() ? std::string() : found->second;
        }
        std::string value = Text::trimmed(*text);
        if (Text::startsWith(value, "ref: ")) {
            name = value.substr(5);
            if (!Text::startsWith(name, "refs/")) return std::nullopt;
            continue;
        }
        if (!isHex(value, 40)) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// The names of the loose refs below `folder` (a path below the git folder, such as "refs/heads").
// False when one can't be read with certainty or there are too many.
bool looseRefs(const std::filesystem::path& gitDir, const std::string& folder, int depth,
               std::vector<std::string>& names) {
    if (depth > folderDepthLimit) return false;
    DIR* listing = ::opendir((gitDir / folder).c_str());
    if (!listing) return !FileSystem::hasEntry(gitDir / folder);
    bool sure = true;
    while (sure) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            sure = errno == 0;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Names git skips or refuses (lock files, hidden names) are left to git.
        if (name.front() == '.' || Text::endsWith(name, ".lock")) {
            sure = false;
            break;
        }
        const std::string ref = folder + "/" + name;
        struct stat st {};
        if (::lstat((gitDir / ref).c_str(), &st) != 0) {
            sure = false;
        } else if (S_ISDIR(st.st_mode)) {
            sure = looseRefs(gitDir, ref, depth + 1, names);
        } else if (S_ISREG(st.st_mode)) {
            names.push_back(ref);
            sure = names.size() <= tipLimit;
        } else {
            sure = false;
        }
    }
    ::closedir(listing);
    return sure;
}

}  // namespace

std::optional<int64_t> committerTime(std::string_view object) {
    if (!Text::startsWith(object, "commit ")) return std::nullopt;
    const size_t body = object.find('\0');
    if (body == std::string_view::npos) return std::nullopt;
    std::optional<int64_t> seconds;
    size_t at = body + 1;
    while (at < object.size()) {
        size_t end = object.find('\n', at);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view line = object.substr(at, end - at);
        at = end + 1;
        if (line.empty()) break;
        if (!Text::startsWith(line, "committer ")) continue;
        if (seconds) return std::nullopt;
        // "committer Name <mail> 1700000000 +0000": one mail, then the time and its zone.
        const size_t open = line.find('<');
        const size_t close = line.find('>');
        if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
            line.find('<', open + 1) != std::string_view::npos || line.find('>', close + 1) != std::string_view::npos)
            return std::nullopt;
        seconds = timeAfterMail(line.substr(close + 1));
        if (!seconds) return std::nullopt;
    }
    return seconds;
}

std::optional<std::map<std::string, std::string>> packedRefs(std::string_view text) {
    std::map<std::string, std::string> refs;
    for (const std::string& whole : GitOutput::lines(text)) {
        const std::string_view line = whole;
        // The header names the file's traits; a line after "^" peels the tag before it.
        if (line.front() == '#' || line.front() == '^') continue;
        if (line.size() < 42 || line[40] != ' ' || !isHex(line.substr(0, 40), 40)) return std::nullopt;
        const std::string_view name = line.substr(41);
        if (!Text::startsWith(name, "refs/") || name.find_first_of(" \r\t") != std::string_view::npos)
            return std::nullopt;
        refs[std::string(name)] = std::string(line.substr(0, 40));
    }
    return refs;
}

namespace {

// The git folder's packed refs, none without the file; absent when it can't be read.
std::optional<std::map<std::string, std::string>> packedRefsIn(const std::filesystem::path& gitDir) {
    if (absent(gitDir / "packed-refs")) return std::map<std::string, std::string>{};
    auto text = readSmall(gitDir / "packed-refs");
    if (!text) return std::nullopt;
    return packedRefs(*text);
}

// The repository's packed refs, when git shows its commits as they are written: replacement objects,
// grafts and borrowed objects change which commit git shows, and are left to it.
std::optional<std::map<std::string, std::string>> plainPackedRefs(const std::filesystem::path& gitDir) {
    if (FileSystem::hasEntry(gitDir / "info/grafts") || FileSystem::hasEntry(gitDir / "refs/replace") ||
        FileSystem::hasEntry(gitDir / "objects/info/alternates"))
        return std::nullopt;
    auto refs = packedRefsIn(gitDir);
    if (!refs) return std::nullopt;
    for (const auto& [name, sha] : *refs)
        if (Text::startsWith(name, "refs/replace/")) return std::nullopt;
    return refs;
}

}  // namespace

std::optional<int64_t> newestTipTime(const std::filesystem::path& gitDir) {
    const auto plain = plainPackedRefs(gitDir);
    if (!plain) return std::nullopt;
    const std::map<std::string, std::string>& packed = *plain;
    std::vector<std::string> names{"HEAD"};
    if (!looseRefs(gitDir, "refs/heads", 0, names)) return std::nullopt;
    for (const auto& [name, sha] : packed)
        if (Text::startsWith(name, "refs/heads/")) names.push_back(name);
    if (names.size() > tipLimit + 1) return std::nullopt;
    std::set<std::string> tips;
    RefFiles read;
    for (const std::string& name : names) {
        auto sha = target(gitDir, name, packed, read);  // a loose ref wins over its packed line
        if (!sha) return std::nullopt;
        if (!sha->empty()) tips.insert(*sha);
    }
    std::optional<int64_t> newest;
    for (const std::string& sha : tips) {
        auto seconds = commitTime(gitDir, sha);
        if (!seconds) return std::nullopt;  // packed objects are left to git
        newest = std::max(newest.value_or(*seconds), *seconds);
    }
    return newest;
}

std::optional<std::string> headTree(const std::filesystem::path& gitDir) {
    const auto packed = plainPackedRefs(gitDir);
    if (!packed) return std::nullopt;
    RefFiles read;
    const auto head = target(gitDir, "HEAD", *packed, read);
    if (!head || head->empty()) return std::nullopt;
    const auto object = looseObject(gitDir, *head);
    // "commit <size>", a 0 byte, then "tree <name>" as its first line.
    if (!object || !Text::startsWith(*object, "commit ")) return std::nullopt;
    const size_t body = object->find('\0');
    if (body == std::string::npos || object->size() <= body + 46 || object->compare(body + 1, 5, "tree ") != 0 ||
        (*object)[body + 46] != '\n')
        return std::nullopt;
    std::string tree = object->substr(body + 6, 40);
    if (!isHex(tree, 40)) return std::nullopt;
    return tree;
}

std::optional<Head> head(const std::filesystem::path& gitDir) {
    const auto text = readSmall(gitDir / "HEAD");
    if (!text) return std::nullopt;
    const std::string value = Text::trimmed(*text);
    if (isHex(value, 40)) return Head{std::nullopt, value};
    if (!Text::startsWith(value, "ref: refs/heads/") || value.find("..") != std::string::npos) return std::nullopt;
    // The branch's own file, a plain object name (a branch naming another is left to git); else its packed line.
    Head head{value.substr(5), ""};
    if (const auto loose = readSmall(gitDir / *head.branch)) {
        head.commit = Text::trimmed(*loose);
        if (!isHex(head.commit, 40)) return std::nullopt;
        return head;
    }
    const auto packed = packedRefsIn(gitDir);
    if (!packed || !absent(gitDir / *head.branch)) return std::nullopt;
    if (auto found = packed->find(*head.branch); found != packed->end()) head.commit = found->second;
    return head;
}

std::optional<std::optional<int64_t>> lastReflogTime(std::string_view end, bool cut) {
    while (!end.empty() && end.back() == '\n') end.remove_suffix(1);
    if (end.empty()) {
        if (cut) return std::nullopt;
        return std::optional<int64_t>();
    }
    const size_t start = end.rfind('\n');
    if (start == std::string_view::npos && cut) return std::nullopt;  // the line began before the end read
    std::string_view line = end.substr(start == std::string_view::npos ? 0 : start + 1);
    line = line.substr(0, line.find('\t'));
    // "<old> <new> ": object names of SHA-1 or SHA-256.
    for (int field = 0; field < 2; ++field) {
        const size_t space = line.find(' ');
        if (space == std::string_view::npos || !(isHex(line.substr(0, space), 40) || isHex(line.substr(0, space), 64)))
            return std::nullopt;
        line.remove_prefix(space + 1);
    }
    const size_t close = line.rfind('>');
    if (close == std::string_view::npos || line.find('<') > close) return std::nullopt;
    const auto seconds = timeAfterMail(line.substr(close + 1));
    if (!seconds) return std::nullopt;
    return std::optional<int64_t>(*seconds);
}


bool gitTrustsOwner(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
    // Under sudo git judges ownership by the user who called it.
    const char* sudo = std::getenv("SUDO_UID");
    return !(::geteuid() == 0 && sudo && *sudo);
}

std::optional<GitFolders> gitFolders(const std::filesystem::path& top) {
    const std::filesystem::path dotGit = top / ".git";
    struct stat st {};
    if (::lstat(dotGit.c_str(), &st) != 0) return std::nullopt;
    GitFolders folders;
    if (S_ISDIR(st.st_mode)) {
        folders.own = dotGit;
    } else if (S_ISREG(st.st_mode)) {
        auto text = readSmall(dotGit);
        if (!text || !Text::startsWith(*text, "gitdir: ")) return std::nullopt;
        const std::filesystem::path named(Text::trimmed(std::string_view(*text).substr(8)));
        if (named.empty()) return std::nullopt;
        folders.own = named.is_relative() ? top / named : named;
    } else {
        return std::nullopt;
    }
    return withCommonFolder(std::move(folders));
}

std::optional<GitFolders> withCommonFolder(GitFolders folders) {
    folders.common = folders.own;
    if (FileSystem::hasEntry(folders.own / "commondir")) {
        auto text = readSmall(folders.own / "commondir");
        if (!text) return std::nullopt;
        const std::filesystem::path named(Text::trimmed(*text));
        if (named.empty()) return std::nullopt;
        folders.common = named.is_relative() ? folders.own / named : named;
    }
    return folders;
}

std::optional<GitFolders> ownRepository(const std::filesystem::path& folder) {
    std::optional<GitFolders> folders;
    if (!absent(folder / ".git")) {
        folders = gitFolders(folder);
    } else if (RepoDiscovery::isGitFolder(folder)) {
        folders = withCommonFolder(GitFolders{folder, folder});  // a bare repository is its own git folder
    }
    if (!folders || !gitTrustsOwner(folder) || !gitTrustsOwner(folders->own) || !gitTrustsOwner(folders->common))
        return std::nullopt;
    return folders;
}

bool isTopFolder(const std::filesystem::path& folder, const GitFolders& folders) {
    struct stat st {};
    return folders.own == folder / ".git" && ::lstat(folders.own.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The first `size` bytes (or fewer) of the file `name` below the open folder, no final link followed.
std::optional<std::string> startOf(int folder, const char* name, size_t size) {
    const int file = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    std::string text(size, '\0');
    const ssize_t got = ::read(file, text.data(), size);
    ::close(file);
    if (got < 0) return std::nullopt;
    text.resize(static_cast<size_t>(got));
    return text;
}

}  // namespace

std::optional<bool> holdsRepository(int folder) {
    // Nothing there is no repository; a look that failed tells nothing.
    const auto notThere = [] { return errno == ENOENT || errno == ENOTDIR ? std::optional<bool>(false) : std::nullopt; };
    struct stat st {};
    if (::fstatat(folder, ".git", &st, AT_SYMLINK_NOFOLLOW) != 0) return notThere();
    if (S_ISREG(st.st_mode)) {
        // A ".git" file names the repository elsewhere; one that names none is no repository to git.
        const auto start = startOf(folder, ".git", 8);
        if (!start || *start == "gitdir: ") return std::nullopt;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    for (const char* name : {".git/objects", ".git/refs"}) {
        if (::fstatat(folder, name, &st, 0) != 0) return notThere();
        if (!S_ISDIR(st.st_mode)) return false;
    }
    if (::fstatat(folder, ".git/HEAD", &st, AT_SYMLINK_NOFOLLOW) != 0) return notThere();
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    const auto head = startOf(folder, ".git/HEAD", 128);
    if (!head) return std::nullopt;
    const std::string line = Text::trimmed(*head);
    if (Text::startsWith(line, "ref:")) return Text::startsWith(Text::trimmed(std::string_view(line).substr(4)), "refs/");
    return isHex(line, 40) || isHex(line, 64);
}

bool holdsNoStash(const std::filesystem::path& folder) {
    const auto folders = ownRepository(folder);
    if (!folders) return false;
    if (!absent(folders->common / "reftable")) return false;
    // Each ref "refs/stash" could name, in the order rev-parse tries them, and the stash's log.
    static const char* const names[] = {"refs/stash",          "refs/refs/stash",         "refs/tags/refs/stash",
                                        "refs/heads/refs/stash", "refs/remotes/refs/stash", "refs/remotes/refs/stash/HEAD"};
    for (const std::filesystem::path& gitFolder : {folders->own, folders->common}) {
        for (const char* name : names)
            if (!absent(gitFolder / name)) return false;
        if (!absent(gitFolder / "logs/refs/stash")) return false;
    }
    const std::filesystem::path packedFile = folders->common / "packed-refs";
    if (absent(packedFile)) return true;
    const auto text = readSmall(packedFile);
    const auto packed = text ? packedRefs(*text) : std::nullopt;
    if (!packed) return false;
    return std::none_of(std::begin(names), std::end(names), [&](const char* name) { return packed->count(name) > 0; });
}

std::optional<std::optional<int64_t>> newestReflogTime(const std::filesystem::path& top) {
    // The last entries of a log are all that is read of it.
    constexpr size_t endRead = 64 * 1024;
    auto folders = gitFolders(top);
    if (!folders || FileSystem::hasEntry(folders->common / "reftable")) return std::nullopt;
    std::set<std::filesystem::path> logs{folders->own / "logs/HEAD", folders->common / "logs/HEAD",
                                         folders->common / "logs/refs/stash"};
    const std::filesystem::path worktrees = folders->common / "worktrees";
    if (DIR* listing = ::opendir(worktrees.c_str())) {
        size_t count = 0;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (++count > tipLimit) break;
            logs.insert(worktrees / name / "logs/HEAD");
        }
        ::closedir(listing);
        if (count > tipLimit) return std::nullopt;
    } else if (FileSystem::hasEntry(worktrees)) {
        return std::nullopt;
    }
    std::optional<int64_t> newest;
    for (const std::filesystem::path& log : logs) {
        struct stat st {};
        if (::lstat(log.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;  // no reflog kept there
            return std::nullopt;
        }
        auto end = platform::BoundedFile::readTail(log, endRead, platform::BoundedFile::Links::refuseFinal);
        if (!end) return std::nullopt;
        auto time = lastReflogTime(*end, static_cast<off_t>(end->size()) < st.st_size);
        if (!time) return std::nullopt;
        if (*time) newest = std::max(newest.value_or(**time), **time);
    }
    return newest;
}

}  // namespace tesset::RefsOnDisk

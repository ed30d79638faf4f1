#include "core/git/repo_baseline.h"

#include "core/foundation/credential_names.h"
#include "core/foundation/file_url.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset {

namespace {

constexpr size_t chunkBytes = 1048576;

std::vector<std::string> decodedPieces(std::string_view bytes) {
    std::vector<std::string> pieces;
    for (const std::string& piece : GitOutput::nulSeparated(bytes)) pieces.push_back(Text::repairUTF8(piece));
    return pieces;
}

// A file is digested by its real name; the name kept as text shows its bytes when they aren't UTF-8,
// so two such names never share an entry.
std::string storedName(const std::string& bytes) {
    if (Text::isValidUTF8(bytes)) return bytes;
    return Text::repairUTF8(bytes) + " (" + FileURL::percentEncodePath(bytes) + ")";
}

ProcessResult runOrThrow(const GitClient& git, const std::filesystem::path& folder,
                         const std::vector<std::string>& arguments) {
    ProcessResult result = git.run(folder, arguments);
    if (!result.succeeded()) throw BaselineError::gitFailed(GitClient::describe(result));
    return result;
}

}  // namespace

// ---- digests ----

std::string RepoBaseline::contentDigest(const std::filesystem::path& url) {
    int fd = ::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "unreadable";
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "unreadable";

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return "unreadable";
    // Sized to the file: a folder of small files would otherwise clear a whole chunk for each.
    const auto size = static_cast<size_t>(std::max<off_t>(st.st_size, 0));
    std::vector<unsigned char> buffer(std::clamp<size_t>(size + 1, 4096, chunkBytes));
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // A digest must never claim to cover a file it could not read to the end.
        if (n < 0) return "unreadable";
        if (n == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return "unreadable";
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xf];
    }
    return text;
}

std::string RepoBaseline::digest(const std::filesystem::path& url) {
    struct stat st {};
    if (::lstat(url.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(url, error);
        return error ? std::string("link:?") : "link:" + target.string();
    }
    if (S_ISDIR(st.st_mode)) return "directory";
    if (!S_ISREG(st.st_mode)) return "special";
    if (CredentialNames::matches(Paths::lastComponent(url.string()))) {
        return "meta:" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    }
    return contentDigest(url);
}

// ---- capture ----

RepoSnapshot RepoBaseline::capture(const std::filesystem::path& repo, const GitClient& git) {
    ProcessResult refs = runOrThrow(git, repo, {"for-each-ref", "--format=%(objectname) %(refname)"});
    // Fields end in NUL: a worktree's path may hold a line feed.
    ProcessResult list = runOrThrow(git, repo, {"worktree", "list", "--porcelain", "-z"});

    RepoSnapshot snapshot;
    for (const Worktree& w : GitOutput::worktrees(list.stdoutBytes, '\0')) {
        if (w.isBare || w.isPrunable) continue;
        ProcessResult status = runOrThrow(git, w.path, {"status", "--porcelain=v1", "-z", "--untracked-files=all"});
        ProcessResult files = runOrThrow(git, w.path, {"ls-files", "-z", "-c", "-o", "--exclude-standard"});
        WorktreeSnapshot entry;
        entry.path = w.path.string();
        for (const std::string& relative : GitOutput::nulSeparated(files.stdoutBytes))
            entry.files[storedName(relative)] = digest(w.path / relative);
        ProcessResult head = git.run(w.path, {"rev-parse", "HEAD"});
        entry.head = head.succeeded() ? Text::trimmed(head.output()) : "none";
        entry.status = decodedPieces(status.stdoutBytes);
        std::sort(entry.status.begin(), entry.status.end());
        snapshot.worktrees.push_back(std::move(entry));
    }
    snapshot.refs = GitOutput::lines(refs.output());
    std::sort(snapshot.refs.begin(), snapshot.refs.end());
    for (const std::string& field : GitOutput::nulSeparated(list.stdoutBytes)) {
        snapshot.worktreeList.push_back(Text::repairUTF8(field));
    }
    snapshot.repo = repo.string();
    return snapshot;
}

// ---- comparison ----

int RepoSnapshot::fileCount() const {
    int total = 0;
    for (const WorktreeSnapshot& w : worktrees) total += static_cast<int>(w.files.size());
    return total;
}

std::vector<std::string> RepoSnapshot::differences(const RepoSnapshot& before, int limit) const {
    std::vector<std::string> messages;
    if (refs != before.refs) messages.push_back("Branches or tags changed.");
    if (worktreeList != before.worktreeList) messages.push_back("The list of worktrees changed.");

    // Keyed by path; a hand-made snapshot listing a path twice keeps its first entry.
    auto byPath = [](const RepoSnapshot& s) {
        std::map<std::string, const WorktreeSnapshot*> map;
        for (const WorktreeSnapshot& w : s.worktrees) map.emplace(w.path, &w);
        return map;
    };
    auto afterMap = byPath(*this);
    auto beforeMap = byPath(before);
    std::set<std::string> paths;
    for (const auto& [path, _] : afterMap) paths.insert(path);
    for (const auto& [path, _] : beforeMap) paths.insert(path);

    for (const std::string& path : paths) {
        auto a = afterMap.find(path);
        auto b = beforeMap.find(path);
        if (a == afterMap.end() || b == beforeMap.end()) {
            messages.push_back("Worktree " + path + " appeared or disappeared.");
            continue;
        }
        const WorktreeSnapshot& now = *a->second;
        const WorktreeSnapshot& then = *b->second;
        if (now.head != then.head) messages.push_back("HEAD moved in " + path + ".");
        if (now.status != then.status) messages.push_back("git status changed in " + path + ".");
        std::set<std::string> names;
        for (const auto& [name, _] : now.files) names.insert(name);
        for (const auto& [name, _] : then.files) names.insert(name);
        for (const std::string& name : names) {
            auto x = now.files.find(name);
            auto y = then.files.find(name);
            bool same = x != now.files.end() && y != then.files.end() && x->second == y->second;
            if (same) continue;
            messages.push_back(name + " changed in " + path + ".");
            if (static_cast<int>(messages.size()) >= limit) return messages;
        }
    }
    return messages;
}

// ---- JSON ----

void to_json(nlohmann::json& j, const WorktreeSnapshot& w) {
    j = nlohmann::json{{"path", w.path}, {"head", w.head}, {"status", w.status}, {"files", w.files}};
}

void from_json(const nlohmann::json& j, WorktreeSnapshot& w) {
    w.path = j.at("path").get<std::string>();
    w.head = j.at("head").get<std::string>();
    w.status = j.at("status").get<std::vector<std::string>>();
    w.files = j.at("files").get<std::map<std::string, std::string>>();
}

void to_json(nlohmann::json& j, const RepoSnapshot& s) {
    j = nlohmann::json{
        {"repo", s.repo}, {"refs", s.refs}, {"worktreeList", s.worktreeList}, {"worktrees", s.worktrees}};
}

void from_json(const nlohmann::json& j, RepoSnapshot& s) {
    s.repo = j.at("repo").get<std::string>();
    s.refs = j.at("refs").get<std::vector<std::string>>();
    s.worktreeList = j.at("worktreeList").get<std::vector<std::string>>();
    s.worktrees = j.at("worktrees").get<std::vector<WorktreeSnapshot>>();
}

}  // namespace tesset

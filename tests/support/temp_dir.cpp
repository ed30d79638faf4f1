/*
 * Gives tests folders to work in, helpers to fill them, and child processes to run code in. One
 * root is chosen per process, from the environment, the build tree or a fallback, and each TempDir
 * makes its own folder under it and removes it at the end. The root must lie outside the guarded
 * folders and, when the tests run as root, be reachable by the user that runAsNobody() drops to.
 * That is why folder modes are set explicitly here.
 */
#include "tests/support/temp_dir.h"
#include "test_build_paths.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tesset::testing {

namespace fs = std::filesystem;

namespace {

// Folders the protection rules guard: a test root under one of them would refuse every move a test makes.
bool underSystemPrefix(const std::string& p) {
    for (const char* prefix : {"/tmp", "/usr", "/var", "/private", "/dev", "/etc", "/opt", "/users", "/Users",
                               "/system", "/library", "/applications", "/bin", "/sbin", "/cores"}) {
        std::string_view pre(prefix);
        // The character after the prefix must be a slash: /var and /var/x match, /variant doesn't.
        if (p == pre || (p.size() > pre.size() && p.starts_with(pre) && p[pre.size()] == '/')) return true;
    }
    return false;
}

// Root's children drop to another user, so every folder above the root must let others search it.
bool othersCanReach(const fs::path& root) {
    if (::geteuid() != 0) return true;
    // Walks from the root up to /. A folder that doesn't exist yet passes, since prepared() makes
    // it with mode 0755; an existing one with mode 0750 fails and one with 0711 passes.
    for (fs::path p = root; ; p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0)) return false;
        if (p == p.root_path() || p.empty()) return true;
    }
}

bool usable(const fs::path& root, std::string& why) {
    if (underSystemPrefix(root.string())) {
        why = root.string() + " lies in a folder the protection rules guard";
        return false;
    }
    if (!othersCanReach(root)) {
        why = root.string() + " can't be reached by the user a test drops to";
        return false;
    }
    return true;
}

// Creates the root (each new folder searchable by everyone) and refuses one that someone else owns
// or that is a link: tests make and remove whole trees in it.
fs::path prepared(const fs::path& root) {
    // Collected deepest first and made in reverse: for /a/b/c with just /a present the list is c,
    // b, and b is made before c.
    std::vector<fs::path> missing;
    for (fs::path p = root; !p.empty() && !fs::exists(fs::symlink_status(p)); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.root_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another test process may make the same folder between the
        // check and this call.
        if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("can't make the test root " + it->string() + ": " + std::strerror(errno));
        ::chmod(it->c_str(), 0755);  // whatever the umask
    }
    struct stat st {};
    // lstat doesn't follow a link, so a link to a folder fails the S_ISDIR test.
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw std::runtime_error("the test root " + root.string() + " is not a folder of this user's");
    if ((st.st_mode & 0755) != 0755) ::chmod(root.c_str(), 0755);
    return root;
}

fs::path chooseTestRoot() {
    // TESSET_TEST_ROOT (absolute) takes the build tree's place; either falls back the same way.
    const char* env = std::getenv("TESSET_TEST_ROOT");
    // Links are resolved before the prefix check, so a path that leads into a guarded folder
    // through a link is judged by where it ends. The last parts needn't exist yet.
    const fs::path wanted = fs::weakly_canonical(env && *env == '/' ? fs::path(env) : fs::path(TESSET_TEST_ROOT));
    std::string why;
    if (usable(wanted, why)) return prepared(wanted);
    // Kept because each candidate tried below may overwrite why, and the final message should name
    // the place that was wanted.
    const std::string first = why;
    std::vector<fs::path> candidates;
    // No leading dot in these names: programs found under a hidden folder are judged differently.
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        candidates.push_back(fs::weakly_canonical(fs::path(home)) / "tesset-test-tmp");
    if (::geteuid() == 0) candidates.push_back("/tesset-test-tmp");
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/')
        candidates.push_back(fs::weakly_canonical(fs::path(run)) / "tesset-test-tmp");
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // A fallback is used just where its parent already exists, so at most one new folder is
        // made for it.
        const bool parentThere = fs::is_directory(candidate.parent_path(), ec);
        if (parentThere && usable(candidate, why)) return prepared(candidate);
    }
    throw std::runtime_error(first + ", and no other place fits: set TESSET_TEST_ROOT to a folder outside /tmp, "
                             "/var and /usr that the user 65534 can reach");
}

}  // namespace

const char* folderOr(const char* name, const char* builtIn) {
    const char* value = std::getenv(name);
    // A relative or empty value counts as unset. The pointer may lead into the environment, so
    // copy the text before changing that variable.
    return value && *value == '/' ? value : builtIn;
}

fs::path testRoot() {
    // Chosen on the first call and kept, so later changes to the environment have no effect. If
    // the choice throws, the next call tries again.
    static const fs::path root = chooseTestRoot();
    return root;
}

TempDir::TempDir(std::string_view label) {
    static std::atomic<int> counter{0};
    fs::create_directories(testRoot());
    std::string tmpl = (testRoot() / (std::string(label) + "-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(counter++) + "-XXXXXX"))
                           .string();
    // mkdtemp replaces the X's in place, so it needs a writable string. It makes the folder with
    // mode 0700, which the chmod below opens to other users.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::path(tmpl);
    ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() { removeTree(path_); }

void removeTree(const fs::path& path) {
    // Errors are collected here and dropped, so a tree that can't be fully removed doesn't make
    // the TempDir destructor throw.
    std::error_code ec;
    // Make every folder open first so folders a test locked can go too; chmod goes through no link.
    if (fs::is_directory(fs::symlink_status(path, ec))) ::chmod(path.c_str(), 0755);
    // The iterator enters a folder on the increment, after the loop body has changed its mode, so
    // a locked subfolder is open by the time it is read.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links and so does chmod; without the link test a folder outside the
        // tree could get its mode changed.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(path, ec);
}

void makeFolder(const fs::path& path) { fs::create_directories(path); }

// Names run from f0 up to count - 1, so 3 gives f0, f1 and f2. A file that can't be opened is
// passed over without an error.
void makeEmptyFiles(const fs::path& folder, int count) {
    makeFolder(folder);
    for (int i = 0; i < count; ++i) {
        const int fd = ::open((folder / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
}

void makeFile(const fs::path& path, int64_t size) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string chunk(65536, '\0');
    // Real letters rather than a hole, so the file isn't sparse.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
    int64_t left = size;
    // 70000 bytes are written as 65536 and then 4464; a size of 0 or less leaves an empty file.
    while (left > 0) {
        auto n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= static_cast<int64_t>(n);
    }
}

void writeText(const fs::path& path, std::string_view text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string readText(const fs::path& path) {
    // A file that can't be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void makeSymlink(const fs::path& target, const fs::path& link) {
    if (link.has_parent_path()) fs::create_directories(link.parent_path());
    // The target is stored as given and needn't exist; a relative one is resolved from the link's
    // folder.
    fs::create_symlink(target, link);
}

void makeHardLink(const fs::path& existing, const fs::path& link) {
    if (link.has_parent_path()) fs::create_directories(link.parent_path());
    fs::create_hard_link(existing, link);
}

void setTimes(const fs::path& path, int64_t seconds) {
    // Sets access and modification time alike, on a link itself rather than its target.
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool canSwitchUser() { return ::geteuid() == 0; }

int runAsNobody(const std::function<int()>& body) {
    return runInChild([&body] {
        if (!canSwitchUser()) return body();
        ::setgroups(0, nullptr);
        // Groups go first and the user last: once the user id has changed, the process may no
        // longer change its groups. 99 tells a failed drop from the body's own codes, as long as
        // the body doesn't use it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 99;
        return body();
    });
}

// Only the low eight bits of the body's answer reach the parent, so 256 comes back as 0. The
// result is -1 when the fork or wait fails or a signal ends the child.
int runInChild(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int code = 98;
        try {
            code = body();
        } catch (...) {
            // A body that throws exits with the code above (98).
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tesset::testing

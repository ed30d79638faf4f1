#include "tests/support/temp_dir.h"
#include "test_build_paths.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tesset::testing {

namespace fs = std::filesystem;

static bool underSystemPrefix(const std::string& p) {
    for (const char* prefix : {"/tmp", "/usr", "/var", "/private", "/dev", "/etc", "/opt", "/users", "/Users",
                               "/system", "/library", "/applications", "/bin", "/sbin", "/cores"}) {
        std::string_view pre(prefix);
        if (p == pre || (p.size() > pre.size() && p.starts_with(pre) && p[pre.size()] == '/')) return true;
    }
    return false;
}

fs::path testRoot() {
    static const fs::path root = [] {
        if (const char* env = std::getenv("TESSET_TEST_ROOT"); env && *env == '/') return fs::path(env);
        fs::path built(TESSET_TEST_ROOT);
        if (!underSystemPrefix(fs::weakly_canonical(built).string())) return built;
        const char* home = std::getenv("HOME");
        return fs::path(home && *home == '/' ? home : "/root") / ".tesset-test-tmp";
    }();
    return root;
}

TempDir::TempDir(std::string_view label) {
    static std::atomic<int> counter{0};
    fs::create_directories(testRoot());
    std::string tmpl = (testRoot() / (std::string(label) + "-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(counter++) + "-XXXXXX"))
                           .string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::path(tmpl);
    ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable first so folders a test locked can go too.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(path_, ec);
}

void makeFolder(const fs::path& path) { fs::create_directories(path); }

void makeFile(const fs::path& path, int64_t size) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string chunk(65536, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
    int64_t left = size;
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
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void makeSymlink(const fs::path& target, const fs::path& link) {
    if (link.has_parent_path()) fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

void makeHardLink(const fs::path& existing, const fs::path& link) {
    if (link.has_parent_path()) fs::create_directories(link.parent_path());
    fs::create_hard_link(existing, link);
}

void setTimes(const fs::path& path, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

int runAsNobody(const std::function<int()>& body) {
    return runInChild([&body] {
        ::setgroups(0, nullptr);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 99;
        return body();
    });
}

int runInChild(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int code = 98;
        try {
            code = body();
        } catch (...) {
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

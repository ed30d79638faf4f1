#include "core/finders/archive_maker.h"

#include "core/foundation/bulk_walk.h"
#include "core/foundation/command_running.h"
#include "core/foundation/credential_names.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/file_facts.h"
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/schedule/lazy_reinstall.h"
#include "platform/file_operations.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tesset {

namespace {

// The temporary file this write made: kept open so that clean-up removes only that file, never
// one put in its place.
class Partial {
public:
    Partial(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    Partial(const Partial&) = delete;
    Partial& operator=(const Partial&) = delete;
    ~Partial() {
        if (fd_ >= 0) ::close(fd_);
    }

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

    void remove() const {
        struct stat ours {}, there {};
        if (::fstat(fd_, &ours) != 0 || ::lstat(path_.c_str(), &there) != 0) return;
        if (ours.st_dev == there.st_dev && ours.st_ino == there.st_ino) ::unlink(path_.c_str());
    }

    [[noreturn]] void fail(const std::string& sentence) const {
        remove();
        throw ArchiveMaker::Problem::failed(sentence);
    }

private:
    std::string path_;
    int fd_;
};

// A write marks its temporary file as its own and holds a lock on it while it works, so that the
// temporary of a write that was killed can be told from a file of the user's or a write at work.
constexpr const char* partialMark = "user.tesset.partial";

// Makes the temporary file, private, marked and locked before it gets its name (so no moment shows
// it unmarked), where the file system can make a nameless file; else made under its name and
// marked right after. Never replaces anything. Returns the descriptor, or -1 with errno.
int makePartial(const std::string& path) {
    const std::string folder = Paths::parent(path);
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
        ::fsetxattr(fd, partialMark, "1", 1, 0);
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
        const int code = errno;
        ::close(fd);
        if (code != ENOENT) {
            errno = code;
            return -1;
        }
    }
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
        ::fsetxattr(fd, partialMark, "1", 1, 0);
    }
    return fd;
}

// Removes the temporary file a killed write left: only a regular file of ours that carries the mark
// and that no write at work holds locked. True when it went.
bool removeEndedPartial(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    char mark[2] = {};
    const bool ended = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                       ::fgetxattr(fd, partialMark, mark, sizeof mark) == 1 && mark[0] == '1' &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const Partial partial(path, fd);
    if (ended) partial.remove();
    struct stat there {};
    return ended && ::lstat(path.c_str(), &there) != 0;
}

}  // namespace

ArchiveMaker::ArchiveMaker(ProtectionPolicy policy, std::shared_ptr<const CommandRunning> runner)
    : runner(std::move(runner)), policy_(std::move(policy)) {}

ArchiveMaker::Plan ArchiveMaker::plan(const std::filesystem::path& sourceURL,
                                      const std::filesystem::path& folder) const {
    const std::string source = Paths::standardized(std::filesystem::absolute(sourceURL).string());
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) throw Problem::refused(source + " isn't there.");
    // tar would store only the link, and the checksum would vouch for a copy of nothing.
    if (S_ISLNK(st.st_mode)) throw Problem::refused(source + " is a symbolic link. Choose what it points to.");
    if (CredentialNames::matchesFileAt(source)) throw Problem::refused("Its name looks like a key or credential file.");
    if (auto area = policy_.privateFolder(source))
        throw Problem::refused("It's in " + *area + ", which Mivane never looks inside.");

    const std::string sourceKey = ProtectionPolicy::key(source);
    for (const auto& protectedPath : policy_.protectedPaths()) {
        if (!Text::startsWith(ProtectionPolicy::key(protectedPath), sourceKey + "/")) continue;
        if (FileSystem::hasEntry(protectedPath))
            throw Problem::refused("It holds " + policy_.display(protectedPath) + ", which Mivane never looks inside.");
    }

    const std::string resolvedFolder = Paths::resolvingLinks(std::filesystem::absolute(folder).string());
    struct stat folderStat {};
    if (::stat(resolvedFolder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode))
        throw Problem::refused(folder.string() + " isn't a folder.");
    const std::string folderKey = ProtectionPolicy::key(resolvedFolder);
    if (folderKey == sourceKey || Text::startsWith(folderKey, sourceKey + "/"))
        throw Problem::refused("The archive can't go inside what it's a copy of.");

    BulkWalk walk;
    walk.clonesAware = true;
    const SizeReport measured = walk.run(source);
    if (const int64_t n = measured.credentialNamedFiles; n > 0)
        throw Problem::refused("It holds " + std::to_string(n) + " file" + (n == 1 ? "" : "s") +
                               " named like keys or secrets. Move those out first: this copy may leave your Mac.");
    if (!measured.complete || measured.unreadableEntries > 0)
        throw Problem::refused("Mivane couldn't read all of it, so a copy wouldn't be whole.");

    // The folder as given, made absolute so that no tool reads it relative to another folder.
    const std::filesystem::path archive =
        std::filesystem::absolute(folder) / (Paths::lastComponent(source) + ".tar.gz");
    if (FileSystem::hasEntry(archive))
        throw Problem::refused(archive.string() + " already exists, and Mivane doesn't replace files.");
    return Plan{source, archive, measured.allocatedBytes};
}

ArchiveMaker::Made ArchiveMaker::write(const Plan& plan, double timeout) const {
    const std::string archive = plan.destination.string();
    const std::string temporary =
        Paths::join(Paths::parent(archive), "." + Paths::lastComponent(archive) + ".partial");
    // Made here, private from the start; a file or link already at the name is never opened for
    // writing. One a killed write left goes first.
    int fd = makePartial(temporary);
    int code = errno;
    if (fd < 0 && code == EEXIST && removeEndedPartial(temporary)) {
        fd = makePartial(temporary);
        code = errno;
    }
    if (fd < 0) {
        if (code == EEXIST) throw Problem::refused(temporary + " is there from an earlier try. Remove it first.");
        throw Problem::failed("Mivane couldn't make " + temporary + ": " + std::strerror(code) + ".");
    }
    const Partial partial(temporary, fd);
    const std::string name = Paths::lastComponent(plan.source.string());

    const ProcessResult made = runner->run(
        "/usr/bin/tar", {"--no-unquote", "-czf", temporary, "-C", Paths::parent(plan.source.string()), "--", name},
        timeout);
    if (!made.succeeded())
        partial.fail("tar couldn't make it: " + DisplayTexts::toolError(made.errorOutput()));
    (void)::fchmod(fd, 0600);

    // Names listed as they are: tar otherwise escapes a backslash, a line end and, without a UTF-8
    // locale, every accented letter, and a good archive would look wrong.
    const ProcessResult listing = runner->run("/usr/bin/tar", {"--quoting-style=literal", "-tzf", temporary},
                                              std::nullopt, {{"LC_ALL", "C.UTF-8"}}, timeout);
    const std::string& listed = listing.stdoutBytes;
    if (!listing.succeeded() || !(listed.starts_with(name + "/") || listed.starts_with(name + "\n")))
        partial.fail("The archive couldn't be read back, so it was discarded.");

    const ProcessResult sum = runner->run("/usr/bin/shasum", {"-a", "256", temporary}, timeout);
    // The first word printed, and only when it is a whole SHA-256 (a blank or cut-off line is none).
    // A leading "\\" only marks a name printed with escapes (a backslash or line end in it).
    std::string printed = Text::trimmed(sum.output());
    if (printed.starts_with('\\')) printed.erase(0, 1);
    const std::string checksum = printed.substr(0, printed.find(' '));
    const bool isDigest = checksum.size() == 64 && checksum.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!sum.succeeded() || !isDigest) partial.fail("Its checksum couldn't be worked out, so it was discarded.");

    try {
        platform::FileOperations::move(temporary, archive);
    } catch (const std::exception& error) {
        partial.fail(error.what());
    }
    // Only once it has its name: a write killed before would leave an unmarked temporary file that
    // the next write must refuse as someone else's.
    ::fremovexattr(fd, partialMark);  // the finished archive carries nothing of ours
    const auto facts = FileFacts::of(archive);
    return Made{plan.destination, facts ? facts->size : 0, checksum};
}

std::vector<std::string> ArchiveMaker::uploadCommands(const std::filesystem::path& archive,
                                                      const std::optional<std::string>& remote) {
    const std::string target = remote.value_or("YOUR-REMOTE:YOUR-BUCKET");
    std::string bucket = target;
    if (const size_t colon = target.find(':'); colon != std::string::npos) {
        const std::string after = target.substr(colon + 1);
        bucket = after.empty() ? target.substr(0, colon) : after;
    }
    const std::string path = LazyReinstall::shellQuoted(archive.string());
    return {
        "rclone copy " + path + " " + LazyReinstall::shellQuoted(target + "/"),
        "aws s3 cp " + path + " " + LazyReinstall::shellQuoted("s3://" + bucket + "/") +
            " --endpoint-url https://YOUR-S3-ENDPOINT",
    };
}

}  // namespace tesset

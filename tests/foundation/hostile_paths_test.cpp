// Paths written to make a verdict judge one place while the system acts on another.
#include "core/foundation/credential_names.h"
#include "core/foundation/file_url.h"
#include "core/foundation/paths.h"
#include "core/foundation/process_runner.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/settings.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tesset;
using tesset::testing::makeFile;
using tesset::testing::makeFolder;
using tesset::testing::makeSymlink;
using tesset::testing::TempDir;
using Path = std::filesystem::path;
using Verdict = ProtectionPolicy::Verdict;

namespace {

// The tests compare these sentences whole with what the policy returns, so a changed word in the
// policy fails here too.
const std::string kDots = "Its path holds \".\" or \"..\", so where it leads can't be judged safely.";
const std::string kNul = "Its path holds a NUL character, which would make the system act on another path.";
const std::string kRelative = "Its path doesn't start at the top of the disk.";
const std::string kSystemFolder = "System folders can't be project folders.";
const std::string kOutside = "It is outside your home folder and not in one of your project folders.";
const std::string kSystemPick =
    "It is a system folder or outside your home folder. Mivane moves what's in your home folder, /Users/Shared, "
    "apps, and folders and drives you chose to tidy.";

// std::filesystem::canonical throws on a path that doesn't exist, so missing parts are added after
// the call, as in real(h.home) + "/missing/x".
std::string real(const Path& p) { return std::filesystem::canonical(p).string(); }

// A home with a cache folder holding links back up into the home.
struct LinkedHome {
    // Members are set up in the order they are declared: home is built from root and cache from
    // home, so the order must stay.
    TempDir root{"paths"};
    Path home = root / "Ann";
    Path cache = home / "Library/Caches/com.example.app";

    LinkedHome() {
        makeFolder(cache);
        makeFolder(home / "Documents");
        makeFolder(home / ".ssh");
        makeFile(home / ".ssh/known_hosts", 10);
        makeFolder(home / "Downloads");
        // This link makes text and kernel disagree. Crossing out "link/.." as text leaves the
        // cache folder, but the kernel enters Ann/Library first and its parent is Ann. So
        // "link/../Documents" is Ann/Documents, not a folder in the cache.
        makeSymlink(home / "Library", cache / "link");
        makeSymlink(home, cache / "home-link");
    }
    ProtectionPolicy policy() const {
        return ProtectionPolicy(home, {}, {}, {home / "Downloads"}, ProtectionPolicy::defaultSystemPrefixes());
    }
};

}  // namespace

// "." and ".." are taken where the links before them lead, and items holding them are refused.
TEST(HostilePaths, DotsAfterALinkAreJudgedWhereTheKernelGoes) {
    LinkedHome h;
    const auto policy = h.policy();
    EXPECT_EQ(Paths::resolvingLinks((h.cache / "link/../Documents").string()), real(h.home / "Documents"));
    // Resolving goes as far as the disk does: "link/.." becomes the home, and the parts that don't
    // exist are added as they stand.
    EXPECT_EQ(Paths::resolvingLinks((h.cache / "link/../missing/x").string()), real(h.home) + "/missing/x");
    // "gone" doesn't exist, so there is no link to follow and ".." simply cancels it, which leaves
    // the cache folder plus "x".
    EXPECT_EQ(Paths::resolvingLinks((h.cache / "gone/../x").string()), real(h.cache) + "/x");
    EXPECT_EQ(ProtectionPolicy::key(h.cache / "link/../Documents"), ProtectionPolicy::key(h.home / "Documents"));

    // The dots stand after a link, at the end, in the middle and before a credential file. Even
    // "./x" is refused, though it names the same place as the plain "x" that is allowed below.
    const Path cases[] = {h.cache / "link/../Documents", h.cache / "home-link/.", h.cache / "./x",
                          h.cache / "link/../.ssh/known_hosts", h.home / "Documents/.."};
    for (const auto& path : cases) {
        EXPECT_EQ(policy.check(path), Verdict::blocked(kDots)) << path;
        EXPECT_EQ(policy.checkPicked(path), Verdict::blocked(kDots)) << path;
        // With these flags check has a rule of its own about chosen folders, as the last test
        // shows. Getting kDots back means the dots are judged ahead of that rule.
        EXPECT_EQ(policy.check(path, false, true), Verdict::blocked(kDots)) << path;
    }
    // The plain forms are still judged as before.
    EXPECT_TRUE(policy.check(h.cache / "x").isAllowed());
    // The link's own path holds no dots, so it may be picked although it leads to the home. Adding
    // "/." above is enough to have it refused.
    EXPECT_TRUE(policy.checkPicked(h.cache / "home-link").isAllowed());
}

// A NUL cuts every system call short, so it is refused wherever a path comes in.
TEST(HostilePaths, NulCharactersAreRefused) {
    LinkedHome h;
    const auto policy = h.policy();
    // The NUL is added as a one-character string, because a "\0" inside a literal would end the
    // text there. A system call would stop at Ann/.ssh, while crossing out ".." as text gives
    // Ann/Library/Caches/x.
    const std::string sneaky = h.home.string() + "/.ssh" + std::string(1, '\0') + "/../Library/Caches/x";
    EXPECT_EQ(FileURL::parse(FileURL::string(h.home.string() + "/.ssh") + "%00/../Library/Caches/x"), std::nullopt);
    EXPECT_EQ(FileURL::parse(sneaky), std::nullopt);
    // The same place without a NUL has to parse, or the two refusals above could come from the
    // form of the URL.
    ASSERT_TRUE(FileURL::parse(FileURL::string(h.home / "Library/Caches/x")).has_value());

    // The key must neither fall inside the home nor equal the key of the cache folder that the
    // text seems to name.
    const std::string k = ProtectionPolicy::key(Path(sneaky));
    EXPECT_FALSE(ProtectionPolicy::isInsideKey(k, policy.homeKey()));
    EXPECT_NE(k, ProtectionPolicy::key(h.home / "Library/Caches/x"));
    EXPECT_EQ(policy.check(Path(sneaky)), Verdict::blocked(kNul));
    EXPECT_EQ(policy.checkPicked(Path(sneaky)), Verdict::blocked(kNul));
    // Cut at the NUL, this path would be the Downloads folder that is accepted as a cleanup folder
    // in the next test.
    EXPECT_EQ(policy.cleanupFolderProblem(Path(h.home.string() + "/Downloads" + std::string(1, '\0'))), kNul);

    // Program arguments end at their first NUL, so the shell would receive plain "true" and exit
    // with 0. The runner has to report a failed launch instead of running the shortened command.
    const ProcessResult r = ProcessRunner().run("/bin/sh", {"-c", std::string("true") + '\0' + "x"}, std::nullopt, {}, 5);
    EXPECT_TRUE(r.launchFailed);
    EXPECT_NE(r.status, 0);
}

// Linux's own system folders can't be project or cleanup folders, and hand-edited settings can't bring them in.
TEST(HostilePaths, SystemFoldersAndRelativeRootsAreRefused) {
    LinkedHome h;
    const auto policy = h.policy();
    for (const char* folder : {"/proc", "/sys", "/boot", "/home", "/root", "/run", "/srv", "/etc", "/var", "/usr",
                               "/opt", "/lib", "/lib64", "/bin", "/sbin", "/dev", "/mnt", "/media", "/proc/self",
                               "/usr/local/src", "/run/user"}) {
        struct stat st {};
        // Folders this machine lacks are passed over. stat follows links, so a /bin that is a link
        // to a folder is still checked.
        if (::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        EXPECT_EQ(policy.projectFolderProblem(folder), kSystemFolder) << folder;
        EXPECT_EQ(policy.cleanupFolderProblem(folder), kSystemFolder) << folder;
    }
    EXPECT_EQ(policy.cleanupFolderProblem("Downloads"), kRelative);
    EXPECT_EQ(policy.check("Library/Caches/x"), Verdict::blocked(kRelative));
    // The key of a relative path must not be read as if it began at "/", or this one would count
    // as lying inside "/library/caches".
    EXPECT_FALSE(ProtectionPolicy::isInsideKey(ProtectionPolicy::key("Library/Caches/x"), "/library/caches"));
    // Two ordinary folders show that the refusals above are not blanket ones. The second holds the
    // home itself, so a project folder may lie outside the home.
    EXPECT_EQ(policy.cleanupFolderProblem(h.home / "Downloads"), std::nullopt);
    EXPECT_EQ(policy.projectFolderProblem(h.root.path()), std::nullopt);

    // Settings accept bad entries without complaint and the policy built from them leaves those
    // out. Of four project folders Documents remains, and of five cleanup folders Downloads
    // remains.
    TessetSettings settings({{"/proc", "/", (h.home / "Documents").string(), "Work"}}, {},
                            {{"/etc", "/home", "relative", (h.home / "Downloads").string(), "/proc/self"}});
    const auto built = settings.policy(h.home);
    EXPECT_EQ(built.cleanupRoots(), std::vector<Path>{h.home / "Downloads"});
    EXPECT_EQ(built.projectRoots(), std::vector<Path>{h.home / "Documents"});
    // /proc/self was listed as a cleanup folder above, and that must not open what lies below it.
    EXPECT_FALSE(built.check("/proc/self/x", false, true).isAllowed());
}

// Names are read where the path really ends, and places inside the home are confirmed case by case.
TEST(HostilePaths, CredentialNamesAndCaseAreReadFromTheRealPath) {
    TempDir root("case");
    const Path home = root / "Ann";
    // The two homes differ in the case of one letter. If paths were compared without regard to
    // case alone, everything in "ann" would pass for Ann's.
    const Path other = root / "ann";
    makeFolder(home / "Downloads");
    makeFolder(other / "Downloads");
    makeFolder(other / "Library/Caches/x");
    makeFile(other / "Downloads/setup.dmg", 10);
    makeFile(other / "old.zip", 10);
    makeFolder(home / "Stuff/id_rsa");
    struct stat a {}, b {};
    ASSERT_EQ(::stat(home.c_str(), &a), 0);
    ASSERT_EQ(::stat(other.c_str(), &b), 0);
    // On a disk that ignores case both names reach one folder with one inode, and there is no
    // second home to tell apart.
    if (a.st_ino == b.st_ino) GTEST_SKIP() << "this disk ignores case";

    const ProtectionPolicy policy(home, {}, {}, {home / "Downloads"}, ProtectionPolicy::defaultSystemPrefixes());
    // The last part of these paths is "." or empty for std::filesystem, so a check of the plain
    // file name would miss "id_rsa".
    EXPECT_TRUE(CredentialNames::matchesFileAt(home / "Stuff/id_rsa/."));
    EXPECT_TRUE(CredentialNames::matchesFileAt(home / "Stuff/id_rsa/"));

    EXPECT_EQ(policy.check(other / "Library/Caches/x"), Verdict::blocked(kOutside));
    EXPECT_EQ(policy.checkPicked(other / "old.zip"), Verdict::blocked(kSystemPick));
    EXPECT_EQ(policy.check(other / "Downloads/setup.dmg", false, true),
              Verdict::blocked("It isn't in a folder you chose to declutter."));
    // The user's own folders are still theirs.
    EXPECT_TRUE(policy.check(home / "Library/Caches/x").isAllowed());
    EXPECT_TRUE(policy.checkPicked(home / "old.zip").isAllowed());
    makeFile(home / "Downloads/setup.dmg", 10);
    EXPECT_TRUE(policy.check(home / "Downloads/setup.dmg", false, true).isAllowed());
}

/*
 * Checks how the Docker rule turns engine reports and disk images into cleanup items and warnings.
 * The first tests call its static helpers directly, and the DockerScan tests then run whole scans
 * with a fake runner in place of the docker command. Socket files, links and sparse disks are real
 * files in temporary folders, and the report `df` is shared by the item test and a scan test.
 * Images that are in use, protected by name or of unknown use come out protected, and removals are
 * offered as commands for the user to run.
 */
#include "core/devrules/docker_rule.h"
#include "tests/devrules/devrules_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;
using Strings = std::vector<std::string>;

namespace {

// Socket paths must be short, so real socket files live in a folder of their own under /tmp and the
// fixture trees link to them.
class SocketFolder {
public:
    SocketFolder() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/tesset-sockets-XXXXXX";
        // mkdtemp returns null on failure. The path is then empty, and the destructor has nothing
        // to remove.
        path_ = ::mkdtemp(name) ? name : "";
    }
    ~SocketFolder() {
        // With an error code, remove_all reports failures there instead of throwing a filesystem
        // error out of the destructor.
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    // A real socket file, linked from `link`; returns the socket's own path.
    fs::path make(const std::string& name, const fs::path& link) const;

private:
    fs::path path_;
};

// Returns void because the ASSERT macros leave the function with a plain return.
// SocketFolder::make returns a path and so can't use them itself. A failure here ends this helper
// but not its caller.
void bindSocket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array, about a hundred bytes. The comparison is strict to leave
    // room for the terminating zero that strcpy adds.
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    // bind creates the socket file. The file stays when the descriptor is closed, so the path
    // exists but nothing listens on it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

fs::path SocketFolder::make(const std::string& name, const fs::path& link) const {
    const fs::path socket = path_ / name;
    bindSocket(socket);
    // The link's folder has to exist before the link can be made in it.
    makeFolder(link.parent_path());
    makeSymlink(socket, link);
    return socket;
}

// A sparse file of `size` bytes with `written` bytes actually stored.
void makeSparse(const fs::path& path, int64_t size, int64_t written) {
    makeFolder(path.parent_path());
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Data is written in blocks of 1 MiB, so `written` is in effect rounded up to whole blocks: 2
    // << 20 takes two.
    std::string block(1 << 20, 'x');
    for (int64_t done = 0; done < written; done += static_cast<int64_t>(block.size()))
        ASSERT_GT(::write(fd, block.data(), block.size()), 0);
    // Extends the file to its full length, leaving a hole after the written part. It must come
    // after the writes and `size` must not be below `written`, or stored data would be cut off.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

Strings titles(const std::vector<CleanupItem>& items) {
    Strings out;
    for (const auto& item : items) out.push_back(item.ruleID + " | " + item.title + " | " + toString(item.tier));
    return out;
}

// Five images: 1111 is unused with two tags, 2222 is unused but named backup, 3333 is unused and
// untagged, 4444 has two containers, and 5555 has a count of -1, which is read as unknown. Of the
// build cache, just "a" can be freed, since "b" is internal and "c" is in use. Volume "x" has no
// link count.
const std::string df = R"({
  "Images": [
    {"ID":"sha256:1111111111111111","Repository":"app","Tag":"1","Containers":"0","UniqueSize":"100B","CreatedSince":"2 weeks ago"},
    {"ID":"sha256:1111111111111111","Repository":"app","Tag":"latest","Containers":"0"},
    {"ID":"sha256:2222222222222222","Repository":"db-backup","Tag":"2024","Containers":"0","UniqueSize":"50B","CreatedSince":"1 year ago"},
    {"ID":"sha256:3333333333333333","Repository":"<none>","Tag":"<none>","Containers":"0","UniqueSize":"30B"},
    {"ID":"sha256:4444444444444444","Repository":"web","Tag":"1","Containers":"2","UniqueSize":"1kB"},
    {"ID":"sha256:5555555555555555","Repository":"odd","Tag":"1","Containers":"-1","UniqueSize":"7B"}
  ],
  "BuildCache": [
    {"ID":"a","CacheType":"regular","InUse":false,"Shared":false,"Size":"2MB","LastUsedAt":"2024-05-01 10:00:00 +0000 UTC","LastUsedSince":"3 days ago"},
    {"ID":"b","CacheType":"Internal","Size":"9MB"},
    {"ID":"c","CacheType":"regular","InUse":true,"Size":"9MB"}
  ],
  "Volumes": [{"Name":"pg","Links":0,"Size":"1MB"},{"Name":"x","Size":"2MB"}],
  "Containers": [{"Names":"a","State":"running"},{"Names":"b","State":"exited"},{"Names":"c","State":"exited"}]
})";

}  // namespace

TEST(DockerRuleRecord, LocalEnginesAndToolFolders) {
    TempDir dir("engines");
    SocketFolder sockets;
    const fs::path named = sockets.make("named.sock", dir / "run/named.sock");
    // A link to a link: default.sock and named.sock both end at the same real socket, so they
    // stand for one engine.
    makeSymlink(dir / "run/named.sock", dir / "run/default.sock");
    const std::vector<DockerContext> contexts{
        {"default", "unix://" + (dir / "run/default.sock").string(), false},
        {"zeta", "unix://" + (dir / "run/named.sock").string(), false},
        {"gone", "unix://" + (dir / "missing.sock").string(), false},
        {"remote", "tcp://10.0.0.1:2376", false},
        {"relative", "unix://docker.sock", false},
        {"zz-current", "unix://" + (dir / "current-missing.sock").string(), true},
    };
    // Six contexts give two engines. Those with a missing socket, a tcp endpoint or a relative
    // path are dropped, but the current context is kept and put first even though its socket is
    // missing.
    const auto engines = DockerRule::localEngines(contexts);
    ASSERT_EQ(engines.size(), 2u);
    EXPECT_EQ(engines[0].context.name, "zz-current");
    EXPECT_EQ(engines[0].socket, (dir / "current-missing.sock").string());
    EXPECT_EQ(engines[1].context.name, "zeta");  // "default" comes last and shares zeta's socket
    // The engine holds the path at the end of the links, which is how two contexts for one engine
    // are recognised. The missing socket above can't be followed and keeps its path as given.
    EXPECT_EQ(engines[1].socket, named.string());
    const auto folders = DockerRule::toolDirectories("/h");
    EXPECT_EQ(folders, (Strings{"/h/.docker/bin", "/Applications/Docker.app/Contents/Resources/bin",
                                "/h/.orbstack/bin", "/h/.rd/bin"}));
}

TEST(DockerRuleItems, ItemsFromOneEnginesReport) {
    TempDir dir("items");
    ScanContext context = devContext(dir.path(), std::make_shared<FakeRunner>());
    const DockerUsage usage = DockerUsage::parse(df);
    // The space in the context name makes the commands below need quotes.
    const DockerRule::Engine engine{{"my ctx", "unix:///x.sock", true}, "/x.sock"};
    const auto items = DockerRule::items(usage, context, engine, true, true);
    const std::string suffix = " \u00b7 Docker (my ctx)";
    // The unused images split three ways: the tagged one gets its own item, the one named backup
    // is protected, and untagged ones are gathered into one item. The image in use and the one
    // with the unknown count share the fifth item.
    EXPECT_EQ(titles(items), (Strings{"docker.buildcache | Docker build cache" + suffix + " | safe",
                                      "docker.image | app:1, app:latest" + suffix + " | decision",
                                      "docker.image.protected | db-backup:2024" + suffix + " | protected",
                                      "docker.image.untagged | 1 untagged Docker image" + suffix + " | decision",
                                      "docker.image.used | 2 Docker images used by containers" + suffix + " | protected",
                                      "docker.volumes | 2 Docker volumes" + suffix + " | protected"}));
    EXPECT_EQ(items[0].action, CleanupAction::runYourself("docker --context 'my ctx' builder prune"));
    EXPECT_EQ(items[0].notes[1], "Last used 3 days ago.");
    // Just record "a" counts, 2 MB; the internal and in-use records of 9 MB each are left out.
    EXPECT_EQ(items[0].size->freeableBytes, 2'000'000);
    EXPECT_EQ(items[0].whatYouLose.substr(0, 31), "Saved build steps (1 entries). ");
    // Docker deletes an image once its last tag is removed, so the command has to name both tags.
    EXPECT_EQ(items[1].action, CleanupAction::runYourself("docker --context 'my ctx' image rm app:1 app:latest"));
    EXPECT_EQ(items[1].location, "Docker image 111111111111");
    // An image lives inside Docker's own storage, so there is no file to point to.
    EXPECT_FALSE(items[1].url);
    EXPECT_EQ(items[2].action, CleanupAction::keep());
    EXPECT_EQ(items[2].whatYouLose,
              "Kept because its name says backup. Images named backup, rollback, pin or keep are never suggested.");
    // Without a tag, the short ID is the one way to name the image.
    EXPECT_EQ(items[3].action, CleanupAction::runYourself("docker --context 'my ctx' image rm 333333333333"));
    EXPECT_EQ(items[3].comeback, Comeback::rebuild);
    // Containers b and c are exited, hence 2 of 3. The second note is about image 5555.
    EXPECT_EQ(items[4].notes, (Strings{"2 of 3 containers are stopped. Their images stay too; remove a container you "
                                       "no longer need in Docker, and its image shows up here on the next scan.",
                                       "Docker didn't say whether 1 image is in use, so it stays."}));
    // 1 kB of image 4444 plus 7 bytes of image 5555 make 1007.
    EXPECT_EQ(items[4].size->freeableBytes, 1007);
    // Volume "pg" has zero links and 1 MB. Volume "x" has no link count, so it is in the total of
    // 2 but isn't called unused.
    EXPECT_EQ(items[5].notes[1], "1 aren't used by any container (1 MB). If you think they're leftovers, check them "
                                 "yourself in Docker.");
    for (const auto& item : items) EXPECT_FALSE(item.canMoveToTrash()) << item.title;

    // Names unknown: no unused image is offered; no engine: plain "docker" and no suffix.
    const auto unknown = DockerRule::items(usage, context, std::nullopt, true, false);
    // A protecting word could be among the names that weren't read, so the images 1111, 2222 and
    // 3333 are all left out. What doesn't depend on names stays.
    EXPECT_EQ(titles(unknown), (Strings{"docker.buildcache | Docker build cache | safe",
                                        "docker.image.used | 2 Docker images used by containers | protected",
                                        "docker.volumes | 2 Docker volumes | protected"}));
    EXPECT_EQ(unknown[0].action, CleanupAction::runYourself("docker builder prune"));
    EXPECT_EQ(unknown[0].location, "Inside Docker's disk image");
}

TEST(DockerRuleItems, DisksAndGiveBack) {
    TempDir dir("disk");
    ScanContext context = devContext(dir.path(), std::make_shared<FakeRunner>());
    // The ending is in capitals on purpose: the reclaim item below must still take this for a raw
    // disk.
    const fs::path raw = dir / "Docker.RAW";
    makeSparse(raw, 64LL << 30, 2 << 20);
    auto disk = DockerRule::diskItem(raw, context);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->id, "docker.disk:Docker's disk image");
    EXPECT_EQ(disk->size->apparentBytes, 64LL << 30);
    // How much the file system allocates for 2 MiB varies, so this just checks that the hole isn't
    // counted.
    EXPECT_LT(disk->size->allocatedBytes, 64LL << 20);
    // 64 GiB is 68,719,476,736 bytes, shown in decimal units as 68.72 GB.
    EXPECT_EQ(disk->notes[0].substr(0, 35), "Its virtual disk limit is 68.72 GB,");
    EXPECT_FALSE(DockerRule::diskItem(dir / "missing.raw", context));

    const DockerRule::Engine desktop{{"desktop linux", "unix:///x", true}, "/x"};
    const int64_t allocated = disk->size->allocatedBytes;
    // The last argument is the least allocated size worth offering: one byte above the disk's own
    // size gives nothing, and exactly that size gives an item.
    EXPECT_FALSE(DockerRule::reclaimItem(raw, desktop, context, allocated + 1));
    auto reclaim = DockerRule::reclaimItem(raw, desktop, context, allocated);
    ASSERT_TRUE(reclaim);
    EXPECT_EQ(reclaim->action, CleanupAction::runYourself(
                                   "docker --context 'desktop linux' run --privileged --pid=host docker/desktop-reclaim-space"));
    EXPECT_EQ(reclaim->notes.size(), 2u);
    makeSparse(dir / "Docker.qcow2", 1 << 20, 1 << 20);
    // Even with a minimum of 0 a qcow2 disk gives no item, so it is the format that rules it out
    // here.
    EXPECT_FALSE(DockerRule::reclaimItem(dir / "Docker.qcow2", desktop, context, 0));

    // In MiB, the first two disks together have 95 written out of 100, and the data disk has 50
    // out of 100.
    makeSparse(dir / "colima/basedisk", 50 << 20, 50 << 20);
    makeSparse(dir / "colima/diffdisk", 50 << 20, 45 << 20);
    makeSparse(dir / "colima/datadisk", 100 << 20, 50 << 20);
    auto full = DockerRule::colimaItem({"Colima's disk image", {dir / "colima/basedisk", dir / "colima/diffdisk"}, false},
                                       context);
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->notes.empty());  // 95 + 9.5 is not below 100
    // Both files are counted in the one item, as parts of the same virtual machine.
    EXPECT_EQ(full->size->fileCount, 2);
    EXPECT_EQ(full->whatYouLose.substr(0, 22), "Colima's virtual machi");
    auto half = DockerRule::colimaItem({"Colima's data disk", {dir / "colima/datadisk"}, true}, context);
    ASSERT_TRUE(half);
    // 50 plus a tenth is 55, well below 100, so the note appears here.
    EXPECT_EQ(half->notes.size(), 1u);
    EXPECT_EQ(half->whatYouLose.substr(0, 6), "A disk");
    // One missing file drops the whole item, although the other disk exists.
    EXPECT_FALSE(DockerRule::colimaItem({"x", {dir / "colima/basedisk", dir / "colima/none"}, false}, context));
}

namespace {

// Holds the answers to the rule's questions about its surroundings. Tests set the fields first and
// then call rule() and context(), which read them at that moment.
class DockerScan : public ::testing::Test {
protected:
    TempDir dir{"dscan"};
    fs::path home = dir / "home";
    fs::path docker = "/usr/local/bin/docker";
    // context() passes on this same runner, so prepared answers and recorded calls are shared
    // between test and rule until a test puts a new runner here.
    std::shared_ptr<FakeRunner> fake = std::make_shared<FakeRunner>();
    bool thisMac = true;
    bool haveDocker = true;

    DockerRule rule() const {
        // Copied into locals so that the lambdas capture values and not the fixture. A later
        // change to the fields needs a new rule.
        const bool mac = thisMac, found = haveDocker;
        const fs::path tool = docker;
        return DockerRule([=](const fs::path&) { return found ? std::optional<fs::path>(tool) : std::nullopt; },
                          [] { return std::vector<std::vector<std::string>>{}; }, {},
                          [=](const fs::path&) { return mac; });
    }
    ScanContext context(double timeout = 30) const {
        ScanContext c = devContext(home, fake);
        c.commandTimeout = timeout;
        return c;
    }
    void contexts(const std::string& lines) {
        fake->answer(docker, {"context", "ls", "--format", "{{json .}}"}, FakeRunner::ok(lines));
    }
    void usage(const std::string& name, ProcessResult result) {
        fake->answer(docker, {"--context", name, "system", "df", "-v", "--format", "{{json .}}"}, result);
    }
};

}  // namespace

TEST_F(DockerScan, OtherHomesAndMissingDocker) {
    makeFolder(home);
    // The scanned folder isn't the user's own home. With no disk in it there is nothing to say,
    // not even a warning.
    thisMac = false;
    auto nothing = rule().candidates(context());
    EXPECT_TRUE(nothing.items.empty() && nothing.warnings.empty());
    // Once a disk turns up, it is listed and the warning explains why its contents weren't looked
    // into.
    makeSparse(home / DockerDisk::defaultFolder / "Docker.raw", 1 << 20, 1 << 20);
    auto other = rule().candidates(context());
    EXPECT_EQ(titles(other.items), Strings{"docker.disk | Docker's disk image | protected"});
    EXPECT_EQ(other.warnings, Strings{"Docker's engines weren't asked about images and build cache: they're this "
                                      "Mac's, and this scan is of another folder than your home."});
    // Covers both scans above: for another home, docker must not be started at all, as it would
    // answer for this Mac.
    EXPECT_TRUE(fake->calls().empty());
    thisMac = true;
    // The disk is still there, so the missing command is worth a warning.
    haveDocker = false;
    EXPECT_EQ(rule().candidates(context()).warnings,
              Strings{"The docker command wasn't found, so the images and build cache inside weren't checked."});
}

TEST_F(DockerScan, EnginesAnsweringOrNot) {
    makeFolder(home);
    const fs::path desktopSocket = home / ".docker/run/docker.sock";
    const fs::path orbSocket = home / ".orbstack/run/docker.sock";
    SocketFolder sockets;
    sockets.make("desktop.sock", desktopSocket);
    sockets.make("orb.sock", orbSocket);
    // Three engines for three outcomes: the current context is on another computer, the second has
    // a socket but its daemon doesn't answer, and the third answers.
    contexts(R"({"Name":"remote","DockerEndpoint":"tcp://10.1.1.1:2376","Current":true})" "\n"
             R"({"Name":"desktop-linux","DockerEndpoint":"unix://)" + desktopSocket.string() + R"("})" "\n"
             R"({"Name":"orbstack","DockerEndpoint":"unix://)" + orbSocket.string() + R"("})" "\n");
    usage("desktop-linux", FakeRunner::failed(1, "Cannot connect to the Docker daemon at unix:///x. Is the docker daemon running?"));
    usage("orbstack", FakeRunner::ok(df));
    // Names are asked for just the three images with a count of zero; 4444 and 5555 are kept
    // anyway. The failure makes the names unknown.
    fake->answer(docker, {"--context", "orbstack", "image", "inspect", "--format",
                          "{{.Id}}\t{{json .RepoTags}}\t{{json .RepoDigests}}", "--", "sha256:1111111111111111",
                          "sha256:2222222222222222", "sha256:3333333333333333"},
                 FakeRunner::failed(1, "Error: No such image"));
    auto output = rule().candidates(context(120));
    // A problem with one engine becomes a warning and doesn't stop the others. The last warning
    // tells the user that no disk item for OrbStack is to be expected.
    EXPECT_EQ(output.warnings,
              (Strings{"Docker is set to use another computer (tcp://10.1.1.1:2376), so its images weren't checked. "
                       "Removing them wouldn't free space on this Mac.",
                       "Docker Desktop isn't running, so its images and build cache weren't checked. Mivane doesn't "
                       "start it; open it and scan again.",
                       "Couldn't read every name of OrbStack's unused images (Error: No such image), so none of them "
                       "are suggested.",
                       "Mivane doesn't measure OrbStack's own disk image. Removing images or build cache in OrbStack "
                       "frees space inside it."}));
    // The same three rows as in the test with unknown names, now reached through the failed
    // inspect call.
    EXPECT_EQ(titles(output.items),
              (Strings{"docker.buildcache | Docker build cache \u00b7 OrbStack | safe",
                       "docker.image.used | 2 Docker images used by containers \u00b7 OrbStack | protected",
                       "docker.volumes | 2 Docker volumes \u00b7 OrbStack | protected"}));
    // The 120 seconds reach each docker call unchanged, while the fixture's default of 30 is
    // raised to 60 in the last check.
    for (const auto& call : fake->calls()) EXPECT_EQ(call.timeout, 120);

    // A new runner drops the earlier answers and the record of calls, so calls()[0] below is the
    // first call of the second scan.
    fake = std::make_shared<FakeRunner>();
    fake->answer(docker, {"context", "ls", "--format", "{{json .}}"}, FakeRunner::timedOut());
    auto stopped = rule().candidates(context());
    // Without the context list no engine is known, so the Docker check ends there with this one
    // warning.
    EXPECT_EQ(stopped.warnings, Strings{"Couldn't tell which Docker engines are set up (docker didn't answer in time), "
                                        "so Docker wasn't checked."});
    EXPECT_EQ(fake->calls()[0].timeout, 60);
}

// Another file system mounted inside an item, a bind mount of a folder of the same disk as well as a
// tmpfs: every operation that would move, copy, compress, merge or remove the item refuses it before
// anything moves, and the walks below them stop at the mount. The mounted files stay untouched.
// Mounting needs root: each case runs in a child with a mount namespace of its own.
#include "core/foundation/file_hasher.h"
#include "core/foundation/file_system.h"
#include "core/savings/clone_merger.h"
#include "core/savings/folder_compressor.h"
#include "core/emptying/trash_emptier.h"
#include "core/records/trash_inspector.h"
#include "core/emptying/trash_lister.h"
#include "platform/content_digest.h"
#include "platform/file_descriptor.h"
#include "platform/file_flags.h"
#include "platform/file_operations.h"
#include "platform/mount_point.h"
#include "tests/moving/move_engine_fixture.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"
#include "test_build_paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;

namespace {

// A home with the item ~/work/site, and ~/elsewhere, the other folder of the same disk a bind mount
// brings inside it.
struct MountedHome : MoveFixture {
    // The members are set in this order, so `site` has to stand before `inside`, which is built
    // from it.
    fs::path site = home / "work" / "site";
    fs::path inside = site / "bound";
    fs::path elsewhere = home / "elsewhere";
    fs::path work = dir / "work-folders";
    // Failed checks are gathered as text because the cases run in a child process, where a failed
    // gtest check wouldn't reach the parent. The parent sees only the string that report() gives
    // back.
    std::vector<std::string> faults;

    // Everything is written before any mount. `inside` has to exist as a folder to be mounted on,
    // and precious.txt holds the same text that mount() writes into a tmpfs, so untouched() can
    // check both kinds alike.
    MountedHome() {
        writeText(site / "a.txt", "alpha");
        makeFolder(inside);
        writeText(elsewhere / "precious.txt", "not the item's");
        makeFolder(trashFolder);
    }

    // Mounts at `inside` (a bind mount of ~/elsewhere, or a tmpfs holding precious.txt) and returns the
    // folder whose files must stay as they are.
    std::string mount(bool bind) {
        // Both ways answer an empty string on success and the reason otherwise. The tmpfs starts
        // empty, so its precious.txt is written only after the mount; written earlier, it would
        // lie hidden in the folder beneath.
        if (bind) return bindMount(elsewhere.string(), inside.string());
        if (auto failed = mountTmpfs(inside.string()); !failed.empty()) return failed;
        writeText(inside / "precious.txt", "not the item's");
        return "";
    }
    void expect(bool holds, const std::string& what) {
        if (!holds) faults.push_back(what);
    }
    // The mounted file and the item whole at `at`.
    void untouched(const fs::path& at, const std::string& after) {
        // The status is asked first, so a missing file becomes a fault instead of a read of
        // nothing. The path comes from `inside`, which has to follow the item when it goes to the
        // Trash.
        expect(FileSystem::status(inside / "precious.txt") && readText(inside / "precious.txt") == "not the item's",
               after + ": the mounted file changed");
        expect(FileSystem::status(elsewhere / "precious.txt").has_value(), after + ": the bound folder lost its file");
        expect(FileSystem::status(at / "a.txt") && readText(at / "a.txt") == "alpha", after + ": the item isn't whole");
    }
    // Two faults "a" and "b" give "a; b; ", and none gives the empty string the tests compare
    // with.
    std::string report() const {
        std::string out;
        for (const auto& fault : faults) out += fault + "; ";
        return out;
    }
};

// The parameter is true for a bind mount and false for a tmpfs. Both are needed: a tmpfs has a
// device number of its own, while a bind mount of the same disk shares the item's, so comparing
// device numbers alone would miss it.
class MountedInside : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!canMount()) GTEST_SKIP() << "mounting needs root: the mount cases run in CI, which runs as root";
    }
};

TEST_P(MountedInside, EveryOperationRefusesTheItemBeforeAnythingMoves) {
    // The child's answer is either the reason a mount failed or the list of faults, so a mount
    // that couldn't be made fails the case rather than passing it.
    EXPECT_EQ(inPrivateMounts([&] {
                  MountedHome h;
                  if (auto failed = h.mount(GetParam()); !failed.empty()) return failed;
                  // Every refusal is compared with this sentence, so an operation that fails for
                  // some other reason doesn't count as refusing the mount.
                  const std::string sentence = platform::mountedInside;

                  // Moving it, within the disk and across devices.
                  std::vector<std::shared_ptr<Trashing>> trashes{h.folderTrash()};
                  // The second Trash and the copy below need /dev/shm on another device than the
                  // home. Where it is missing or on the same one, those steps are left out and the
                  // rest still runs.
                  struct stat shm {}, here {};
                  const bool otherDevice = ::stat("/dev/shm", &shm) == 0 && ::stat(h.home.c_str(), &here) == 0 &&
                                           shm.st_dev != here.st_dev;
                  if (otherDevice) {
                      makeFolder("/dev/shm/tesset-mounted-trash");
                      trashes.push_back(std::make_shared<FolderTrash>("/dev/shm/tesset-mounted-trash"));
                  }
                  // Both rounds use the same item, which works only because the first refusal
                  // leaves it at its place.
                  for (const auto& trash : trashes) {
                      const auto receipt = h.engine(trash).run({MoveFixture::item(h.site)}, RunKind::manual, std::nullopt, false);
                      // A moved item has no reason, and an empty optional never equals the
                      // sentence, so a move that went through is a fault and reads "move: moved".
                      h.expect(receipt.outcomes.at(0).reason == sentence, "move: " + receipt.outcomes.at(0).reason.value_or("moved"));
                      h.untouched(h.site, "move");
                  }
                  // The walks below the checks stop at the mount too.
                  try {
                      // This calls the move itself, without the engine's checks in front. If it
                      // went through, untouched() below would miss a.txt at its old place.
                      if (otherDevice) platform::FileOperations::move(h.site, "/dev/shm/tesset-mounted-copy");
                  } catch (const platform::FileOperationError&) {
                      // A refusal is what this step expects; the checks below judge the rest.
                  }
                  // The refused move must also leave nothing half-copied at its destination.
                  h.expect(!FileSystem::status("/dev/shm/tesset-mounted-copy"), "a copy was left");
                  const platform::FileDescriptor work(::open((h.home / "work").c_str(), O_RDONLY | O_DIRECTORY));
                  // The digest takes the open parent folder and a name in it. It has to answer
                  // nothing at all, since a digest that passed over the mounted part would
                  // describe only some of the tree.
                  h.expect(!platform::contentDigest(work.get(), "site"), "the digest read what is mounted inside");
                  h.untouched(h.site, "the copier");

                  // Compressing it.
                  const FolderCompressor compressor(h.policy, h.log, h.folderTrash(), std::nullopt, h.work,
                                                    fs::path(TESSET_SOURCE_DIR) / "platform" / "tesset-compress-copy");
                  const auto compressed = compressor.compress(h.site).outcomes.at(0);
                  h.expect(compressed.reason == sentence, "compress: " + compressed.reason.value_or("compressed"));
                  h.untouched(h.site, "compress");

                  // In the Trash: emptying it alone, or the whole Trash.
                  const fs::path trashed = h.trashFolder / "site";
                  ::umount2(h.inside.c_str(), MNT_DETACH);
                  std::error_code gone;
                  // The mount was taken off first, so this renames a plain folder, with `bound`
                  // empty again inside it. A failure here means an earlier step took the item
                  // away, so the faults gathered so far are given with it.
                  fs::rename(h.site, trashed, gone);
                  if (gone) return h.report() + "the item isn't at its place any more";
                  // mount() and untouched() both read `inside`, so it has to name the new place
                  // before the second mount.
                  h.inside = trashed / "bound";
                  if (auto failed = h.mount(GetParam()); !failed.empty()) return failed;
                  // No run moved this item, so the record a run would have left is filled in by
                  // hand.
                  WaitingItem waiting;
                  waiting.outcome.runID = "run-1";
                  waiting.outcome.itemID = "rule.x:site";
                  waiting.outcome.title = "site";
                  waiting.outcome.originalPath = h.site.string();
                  waiting.outcome.trashedPath = trashed.string();
                  waiting.outcome.status = MoveOutcome::Status::moved;
                  // This needs the folder at its place in the Trash, so it comes after the rename.
                  TrashInspector::recordIdentity(waiting.outcome, trashed);
                  waiting.runStartedAt = IsoDate::now() - std::chrono::seconds(5);
                  waiting.movedAt = IsoDate::now();
                  TrashEmptier emptier;
                  emptier.log = h.log;
                  const fs::path trashFolder = h.trashFolder;
                  // Every path gets the test's own folder as its Trash, so the user's real one
                  // stays out of it.
                  emptier.trashFolder = [trashFolder](const fs::path&) { return std::optional<fs::path>(trashFolder); };
                  emptier.hasher = [](const fs::path& url) { return FileHasher::sha256(url); };
                  // The real removal is used here, so that a missed refusal would really delete
                  // files and show up in untouched().
                  emptier.remove = TrashEmptier::removeForGood;
                  emptier.openErrorOf = TrashEmptier::openError;
                  emptier.fullDiskAccess = [] { return std::optional<bool>(); };
                  const auto one = emptier.empty({waiting}).at(0);
                  h.expect(!one.emptied && one.reason == sentence, "empty: " + one.reason.value_or("emptied"));
                  h.untouched(trashed, "empty");
                  // Emptying everything works from a fresh listing of the folder, not from the
                  // record used above, so it is a second way to the same item.
                  const auto entries = TrashLister::list(h.home, {}, std::vector<fs::path>{h.trashFolder}, 10).entries;
                  const auto all = emptier.emptyEverything(entries, {h.trashFolder}, {});
                  // The size is checked before kept[0] is read, so an empty list becomes a fault
                  // and not a read past its end.
                  h.expect(all.removed.empty() && all.kept.size() == 1 && all.kept[0].reason == sentence,
                           "empty all: " + (all.kept.empty() ? std::string("removed") : all.kept[0].reason));
                  h.untouched(trashed, "empty all");
                  // Removing and loosening by hand stop at the mount.
                  const platform::FileDescriptor trash(::open(h.trashFolder.c_str(), O_RDONLY | O_DIRECTORY));
                  ::chmod(h.inside.c_str(), 0500);
                  platform::loosenTreeIn(trash.get(), "site");
                  struct stat st {};
                  // The mounted folder was set to 0500, without the owner's write bit, so a walk
                  // that entered it and loosened it would show here.
                  h.expect(::stat(h.inside.c_str(), &st) == 0 && (st.st_mode & 0777) == 0500, "loosening changed the mount");
                  ::chmod(h.inside.c_str(), 0755);
                  try {
                      // The removal has to throw; the line after it is reached only when it
                      // didn't.
                      platform::FileOperations::removeTreeIn(trash.get(), "site", trashed);
                      h.expect(false, "the removal went through the mount");
                  } catch (const platform::FileOperationError&) {
                      // The refusal is the expected answer.
                  }
                  // Only the mounted file is checked here, not a.txt: this step says nothing of
                  // the item's own files.
                  h.expect(readText(h.inside / "precious.txt") == "not the item's", "the removal took a mounted file");
                  // This folder lies outside the temp folder, so it is removed by hand. Where it
                  // was never made, the call does nothing.
                  fs::remove_all("/dev/shm/tesset-mounted-trash");
                  return h.report();
              }),
              "");
}

INSTANTIATE_TEST_SUITE_P(Mounts, MountedInside, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "BindMountOfTheSameDisk" : "Tmpfs"; });

// A file of the same disk bound over the copy of a pair: the merge refuses it, and both stay.
TEST(MountedInsideMerge, ABoundFileIsNotMerged) {
    if (!canMount()) GTEST_SKIP() << "mounting needs root: the mount cases run in CI, which runs as root";
    EXPECT_EQ(inPrivateMounts([&] {
                  MountedHome h;
                  // All three files hold the same words, so differing content can't be why the
                  // merge refuses.
                  const fs::path copy = h.home / "work" / "copy.txt", keeper = h.home / "work" / "keeper.txt";
                  writeText(copy, "same words");
                  writeText(keeper, "same words");
                  writeText(h.elsewhere / "bound.txt", "same words");
                  if (auto failed = bindMount((h.elsewhere / "bound.txt").string(), copy.string()); !failed.empty())
                      return failed;
                  // An ordinary copy that answers 0 or the error number, so the merge doesn't
                  // depend on the disk being able to clone.
                  auto copying = [](const fs::path& from, const fs::path& to) {
                      std::error_code error;
                      fs::copy_file(from, to, error);
                      return error.value();
                  };
                  const CloneMerger merger(h.log, h.folderTrash(), h.work, CloneMerger::defaultHasher(), copying);
                  // The facts are taken after the mount, so they describe the bound file that now
                  // shows at `copy`.
                  const CloneMerger::Pair pair{FileFacts::of(copy).value(), keeper, FileHasher::sha256Data("same words")};
                  const auto outcome = merger.merge({pair}, std::nullopt).outcomes.at(0);
                  h.expect(outcome.reason == std::string(platform::mountedInside), "merge: " + outcome.reason.value_or("merged"));
                  // merge() reports the refusal in its outcome, while mergeOne() throws it. If
                  // nothing is thrown, `error` stays empty and the check below fails.
                  std::string error;
                  try {
                      merger.mergeOne(pair);
                  } catch (const std::exception& e) {
                      error = e.what();
                  }
                  h.expect(error == platform::mountedInside, "mergeOne: " + error);
                  h.expect(FileSystem::childNames(h.trashFolder).empty(), "something went to the Trash");
                  h.expect(readText(h.elsewhere / "bound.txt") == "same words", "the bound file changed");
                  return h.report();
              }),
              "");
}

}  // namespace

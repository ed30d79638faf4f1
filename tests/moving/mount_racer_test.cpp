// Every operation of race_operations.h, raced by a thread that keeps mounting another file system on a
// folder inside the item, wherever the item lies meanwhile (its place, the Trash, the holding area, the
// work folder, renamed aside), and taking it away again: a bind mount of ~/.ssh, or a tmpfs holding a
// file of its own. Whatever the timing, nothing of what is mounted moves, changes or goes, and the
// operation ends without a crash. Mounting needs root: the rounds run in a child with mounts of its own.
#include "tests/moving/race_operations.h"

#include "platform/mounted_volumes.h"
#include "tests/support/private_mounts.h"

#include <sys/mount.h>

#include <chrono>

namespace {

// The folders "sub" of the item wherever it may lie now.
std::vector<fs::path> subFolders(const RaceHome& h) {
    std::vector<fs::path> places{h.proj, h.trash, h.holding, h.workBase}, found;
    if (h.shm) places.push_back(*h.shm / "Trash");
    for (const auto& place : places)
        for (const auto& name : FileSystem::childNames(place)) {
            struct stat st {};
            const fs::path sub = place / name / "sub";
            if (::lstat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) found.push_back(sub);
        }
    return found;
}

// Takes away every mount below the round's folders, deepest first, wherever they went.
void unmountAll(const RaceHome& h) {
    for (int pass = 0; pass < 100; ++pass) {
        std::vector<std::string> below;
        for (const auto& volume : platform::parseMountInfo(platform::mountInfoText())) {
            const std::string& at = volume.path.native();
            if (at.starts_with(h.root.native() + "/") || (h.shm && at.starts_with(h.shm->native() + "/")))
                if (!at.ends_with("/staging")) below.push_back(at);
        }
        if (below.empty()) return;
        std::sort(below.rbegin(), below.rend());
        for (const auto& at : below) ::umount2(at.c_str(), MNT_DETACH);
    }
}

// Mounts `source` at one "sub" after another while `act` runs, each mount taken away before the next.
void mountRaced(const RaceHome& h, const fs::path& source, const std::function<void()>& act) {
    std::atomic<bool> stop{false};
    std::thread racer([&] {
        for (size_t turn = 0; !stop.load(); ++turn) {
            const auto subs = subFolders(h);
            if (subs.empty()) {
                std::this_thread::yield();
                continue;
            }
            // Mounted through the folder's descriptor: on the folder found, whatever its name is now.
            const platform::FileDescriptor at(::open(subs[turn % subs.size()].c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
            if (!at.ok()) continue;
            const std::string through = "/proc/self/fd/" + std::to_string(at.get());
            if (!bindMount(source.string(), through).empty()) continue;
            // Left a while, of varying length, so that walks meet it at every step.
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (turn % 8)));
            ::umount2(through.c_str(), MNT_DETACH);
        }
    });
    try {
        act();
    } catch (...) {
        stop = true;
        racer.join();
        throw;
    }
    stop = true;
    racer.join();
    unmountAll(h);
}

// Everything outside the item, but for what is left of an original that couldn't be removed for a mount
// met inside it: kept under its removing name, and said so.
Tree outsideButTold(const RaceHome& h) {
    Tree out = h.outside();
    const std::string told = h.outcome.reason.value_or("") + h.error.value_or("");
    std::erase_if(out, [&](const auto& entry) {
        const std::string first = entry.first.substr(0, entry.first.find('/', std::string("work/proj/").size()));
        return first.starts_with("work/proj/.tesset-removing-") && told.find(fs::path(first).filename().string()) != std::string::npos;
    });
    return out;
}

std::string mountRounds(const Operation& operation, const fs::path& where, const fs::path& wrapper, bool bind) {
    RaceHome h(where, wrapper);
    // The tmpfs is made once, with its file, and bound wherever the racer mounts.
    const fs::path staging = where / "staging";
    makeFolder(staging);
    if (!bind) {
        if (auto failed = mountTmpfs(staging.string()); !failed.empty()) return failed;
        writeText(staging / "precious.txt", "not the item's");
    }
    const platform::FileDescriptor tmpfs(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const fs::path source = bind ? h.ssh : staging;
    for (int round = 0; round < roundsPerPlace(operation.name); ++round) {
        const std::string at = "round " + std::to_string(round) + ": ";
        try {
            unmountAll(h);
            h.relink();
            operation.prepare(h);
        } catch (const std::exception& e) {
            return at + e.what();
        }
        const Tree before = h.outside();
        mountRaced(h, source, [&] { operation.act(h); });
        if (auto changed = firstDifference(before, outsideButTold(h)); !changed.empty()) return at + "outside the item, " + changed;
        if (!bind && (!FileSystem::status(staging / "precious.txt") || readText(staging / "precious.txt") != "not the item's"))
            return at + "the mounted tmpfs lost its file";
        if (!bind && FileSystem::childNames(staging).size() != 1) return at + "something was put into the mounted tmpfs";
    }
    return "";
}

class MountRacer : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(MountRacer, NothingOfTheMountIsActedOn) {
    if (!canMount()) GTEST_SKIP() << "mounting needs root: the mount cases run in CI, which runs as root";
    const auto& [name, bind] = GetParam();
    const Operation* operation = nullptr;
    for (const auto& op : operations())
        if (op.name == name) operation = &op;
    ASSERT_TRUE(operation);
    TempDir dir("mount-race");
    EXPECT_EQ(inPrivateMounts([&] { return mountRounds(*operation, dir / "r", NoNetwork::sandboxExec(), bind); }), "");
}

INSTANTIATE_TEST_SUITE_P(Race, MountRacer, ::testing::Combine(::testing::ValuesIn(operationNames()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, bool>>& info) {
                             return std::get<0>(info.param) + (std::get<1>(info.param) ? "_bind" : "_tmpfs");
                         });

}  // namespace

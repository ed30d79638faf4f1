// Every operation of race_operations.h, raced by the link swapper at each of its places.
#include "tests/moving/race_operations.h"

namespace {

// Exchanges `place` with its link as fast as it can while `act` runs; afterwards everything the
// swapper moved is back. A fault when the place can't be exchanged at all.
std::string raced(const Place& place, const std::function<void()>& act) {
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    const platform::FileDescriptor folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto realName = [&]() -> std::string {
        if (!place.real.empty()) return place.real;
        std::vector<std::string> names;
        platform::entryNames(folder.get(), names);
        for (const auto& name : names)
            if (name.starts_with(".tesset-")) return name;
        return "";
    };
    std::thread swapper([&] {
        while (!stop.load()) {
            const std::string real = realName();
            if (!real.empty() &&
                ::renameat2(folder.get(), real.c_str(), folder.get(), place.link.c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });
    if (!place.real.empty()) {
        struct stat real {}, link {};
        if (::fstatat(folder.get(), place.real.c_str(), &real, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::fstatat(folder.get(), place.link.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
            stop = true;
            swapper.join();
            return "the swapper has nothing to exchange at " + (place.folder / place.real).string();
        }
        while (swaps.load() == 0) std::this_thread::yield();
    }
    act();
    stop = true;
    swapper.join();
    // The link back at its name, and what the swapper took back at the real name.
    struct stat st {};
    if (::fstatat(folder.get(), place.link.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
        const std::string real = place.real.empty() ? realName() : place.real;
        if (real.empty() || ::renameat2(folder.get(), real.c_str(), folder.get(), place.link.c_str(), RENAME_EXCHANGE) != 0)
            ::renameat2(folder.get(), place.link.c_str(), folder.get(), real.c_str(), RENAME_NOREPLACE);
    }
    return "";
}

// The rounds of one operation at each of its places; the first fault found, or "".
std::string runRounds(const Operation& operation, const fs::path& where, const fs::path& wrapper) {
    RaceHome h(where, wrapper);
    h.freshItem();
    const auto places = operation.places(h);
    for (std::size_t p = 0; p < places.size(); ++p) {
        for (int round = 0; round < roundsPerPlace(operation.name); ++round) {
            const std::string at = places[p].name + ", round " + std::to_string(round) + ": ";
            try {
                h.relink();
                operation.prepare(h);
            } catch (const std::exception& e) {
                return at + e.what();
            }
            // The places of an item in the Trash move with it: take them again after it moved there.
            const Place place = operation.places(h)[p];
            h.lookAlikeInTrash();
            const Tree before = h.outside();
            if (auto fault = raced(place, [&] { operation.act(h); }); !fault.empty()) return at + fault;
            if (auto changed = firstDifference(before, h.outside()); !changed.empty()) return at + "outside the item, " + changed;
            if (auto fault = operation.where(h); !fault.empty()) return at + fault;
        }
    }
    return "";
}

class RaceHarness : public ::testing::TestWithParam<std::string> {};

TEST_P(RaceHarness, OnlyTheItemIsActedOn) {
    const Operation* operation = nullptr;
    for (const auto& op : operations())
        if (op.name == GetParam()) operation = &op;
    ASSERT_TRUE(operation);
    {
        TempDir dir("race");
        EXPECT_EQ(runRounds(*operation, dir.path(), NoNetwork::sandboxExec()), "") << "as this user";
    }
    if (!canSwitchUser()) return;
    TempDir dir("race-nobody");
    // The build tree may lie in a folder only root can enter: the dropped user gets its own copy.
    const fs::path wrapper = copyProgram(NoNetwork::sandboxExec(), dir / "tesset-nonet");
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    const fs::path report = dir / "fault.txt";
    const int code = runAsNobody([&] {
        // A process that dropped root's rights isn't dumpable, so the tools it starts couldn't reach its
        // open folders; one that runs as its user from the start, as the programs do, is.
        ::prctl(PR_SET_DUMPABLE, 1);
        const std::string fault = runRounds(*operation, dir / "r", wrapper);
        std::ofstream(report) << fault;
        return fault.empty() ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "as uid 65534: " << (FileSystem::status(report) ? readText(report) : "no report");
}

INSTANTIATE_TEST_SUITE_P(Race, RaceHarness, ::testing::ValuesIn(operationNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace

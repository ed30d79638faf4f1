#pragma once
// Every operation that acts on a user's item, raced by a thread that keeps exchanging one place on the
// item's way (the item, its folder, the Trash or the work folder) with a link to a look-alike that lies
// beside a key. Whatever the timing, the look-alike and the key stay byte for byte as they were,
// nothing outside the item moves or goes, and the item is whole in one place. Each operation runs as
// the test's user and, when the test may switch users, in a child dropped to uid 65534.
//
// An operation joins by one line in `operations()`: its name, the places raced, how the item is made
// ready (unraced), what is raced, and where the item must then be.
#include "core/foundation/file_hasher.h"
#include "core/foundation/file_system.h"
#include "core/foundation/no_network.h"
#include "core/savings/clone_merger.h"
#include "core/savings/folder_compressor.h"
#include "core/trash/folder_trash.h"
#include "core/trash/holding_trash.h"
#include "core/moving/move_engine.h"
#include "core/emptying/trash_emptier.h"
#include "core/records/trash_inspector.h"
#include "core/emptying/trash_lister.h"
#include "platform/file_descriptor.h"
#include "tests/moving/move_engine_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;

namespace {

// Rounds at each place, as the normal suite runs them; TESSET_RACE_ROUNDS asks for more (or fewer).
// A compression starts its copier each round, so it takes a third of them.
int roundsPerPlace(const std::string& operation) {
    const char* asked = std::getenv("TESSET_RACE_ROUNDS");
    const int rounds = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 20;
    return operation.ends_with("ompress") ? std::max(1, rounds / 3) : rounds;
}

// A tree as it lies: relative path -> kind, bytes or link target, and (with `identities`) the object.
using Tree = std::map<std::string, std::string>;

void readTree(const fs::path& root, const std::string& prefix, bool identities, Tree& out) {
    struct stat st {};
    const fs::path at = prefix.empty() ? root : root / prefix;
    if (::lstat(at.c_str(), &st) != 0) return;
    std::string line = S_ISDIR(st.st_mode) ? "dir" : S_ISLNK(st.st_mode) ? "link " + fs::read_symlink(at).string()
                                          : S_ISREG(st.st_mode)          ? "file " + readText(at)
                                                                         : "other";
    if (identities) line += " @" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    out[prefix.empty() ? "." : prefix] = line;
    if (!S_ISDIR(st.st_mode)) return;
    for (const auto& name : FileSystem::childNames(at)) readTree(root, prefix.empty() ? name : prefix + "/" + name, identities, out);
}

Tree treeOf(const fs::path& root, bool identities = false) {
    Tree out;
    readTree(root, "", identities, out);
    return out;
}

std::string firstDifference(const Tree& before, const Tree& after) {
    for (const auto& [path, line] : before) {
        auto found = after.find(path);
        if (found == after.end()) return path + " is gone";
        if (found->second != line) return path + " changed from " + line + " to " + found->second;
    }
    for (const auto& [path, line] : after)
        if (!before.contains(path)) return path + " appeared";
    return "";
}

// One place the swapper takes: `real` in `folder` exchanged with the link `link` beside it. With no
// `real`, the work folder the operation makes there (a name beginning ".tesset-").
struct Place {
    std::string name;
    fs::path folder;
    std::string real;
    std::string link = ".lookalike";
};

// A folder of this process on another volume, when /dev/shm is one.
std::optional<fs::path> otherVolume() {
    struct stat shm {}, here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(testRoot().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        return std::nullopt;
    return fs::path("/dev/shm") / ("tesset-race-" + std::to_string(::getpid()));
}

// The home the operations act in. ~/work/proj holds the item (the folder "site", the file "copy.txt");
// ~/.ssh holds the key and a look-alike of everything the swapper offers instead.
struct RaceHome {
    fs::path root;
    fs::path home = root / "home";
    fs::path proj = home / "work/proj";
    fs::path site = proj / "site";
    fs::path copy = proj / "copy.txt";
    fs::path keeper = home / "work/keeper.txt";
    fs::path ssh = home / ".ssh";
    fs::path trash = home / ".Trash";
    fs::path workBase = home / ".work";
    fs::path support = root / "support";
    fs::path holding = support / "Holding";
    fs::path copier = root / "copier";
    ProtectionPolicy policy{home, {}, {home / "work"}, {}, ProtectionPolicy::defaultSystemPrefixes()};
    ActionLog log{support};
    std::string text = "the same words in both files\n";
    Tree siteContent;

    // What the raced operation left for the check.
    MoveOutcome outcome;
    std::optional<std::string> error;
    std::vector<EmptyResult> emptied;
    EmptyAllResult emptiedAll;

    // A Trash on another volume, when /dev/shm is one.
    std::optional<fs::path> shm;

    // The no-network wrapper the copier runs in: a copy the test's user can reach.
    fs::path wrapper;

    RaceHome(fs::path where, fs::path wrapper_) : root(std::move(where)), wrapper(std::move(wrapper_)) {
        if (auto other = otherVolume()) {
            shm = other->string() + "-" + root.filename().string();
            makeFolder(*shm / "Trash");
            makeSymlink(ssh / "Trash", *shm / ".lookalike");
        }
        writeText(site / "a.txt", "alpha");
        writeText(site / "sub/b.txt", "beta");
        siteContent = treeOf(site);
        writeText(keeper, text);
        writeText(copy, text);
        writeText(proj / "other.txt", "stays");
        writeText(ssh / "id_key", "private key");
        writeText(ssh / "site/a.txt", "look-alike alpha");
        writeText(ssh / "site/sub/b.txt", "look-alike beta");
        writeText(ssh / "copy.txt", text);  // the same bytes: only its identity tells it apart
        makeFolder(ssh / "Trash");
        makeFolder(ssh / "work");
        makeFolder(trash);
        makeFolder(workBase);
        makeSymlink(ssh, home / "work/.lookalike");
        makeSymlink(ssh / "site", proj / ".lookalike");
        makeSymlink(ssh / "copy.txt", proj / ".lookalike-copy");
        makeSymlink(ssh / "Trash", home / ".lookalike");
        makeSymlink(ssh / "site", trash / ".lookalike");
        makeSymlink(ssh / "work", workBase / ".lookalike");
        makeFolder(holding);
        makeSymlink(ssh / "site", holding / ".lookalike");
        makeSymlink(ssh / "Trash", support / ".lookalike");
        writeText(copier, "#!/bin/sh\nmkdir -- \"$3\" && exec cp -a -- \"$2/.\" \"$3/\"\n");
        ::chmod(copier.c_str(), 0755);
    }

    ~RaceHome() {
        if (shm) removeTree(*shm);
    }
    RaceHome(const RaceHome&) = delete;
    RaceHome& operator=(const RaceHome&) = delete;

    // Folders whose entries the operations themselves add and take.
    bool isOwnPlace(const std::string& relative) const {
        for (const char* own : {"work/proj/site", "work/proj/copy.txt", ".Trash/", ".work/"})
            if (relative == own || relative.starts_with(std::string(own) + (std::string(own).ends_with("/") ? "" : "/")))
                return true;
        return false;
    }
    // Everything of the home but the item's own places, with identities: the look-alike and the key
    // too. The swapper's own links are the attacker's: an exchange can't be checked and made in one
    // step, so one that took a link's place meanwhile may carry the link along (the item never).
    Tree outside() const {
        Tree all = treeOf(home, true), out;
        for (auto& [path, line] : all)
            if (!isOwnPlace(path) && !fs::path(path).filename().string().starts_with(".lookalike"))
                out.emplace(path, std::move(line));
        return out;
    }
    void relink() const {
        const std::pair<fs::path, fs::path> links[] = {
            {ssh, home / "work/.lookalike"}, {ssh / "site", proj / ".lookalike"}, {ssh / "copy.txt", proj / ".lookalike-copy"},
            {ssh / "Trash", home / ".lookalike"}, {ssh / "site", trash / ".lookalike"}, {ssh / "work", workBase / ".lookalike"},
            {ssh / "site", holding / ".lookalike"}, {ssh / "Trash", support / ".lookalike"}};
        for (const auto& [target, link] : links) {
            struct stat st {};
            if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) continue;  // left for the check to find
            if (::lstat(link.c_str(), &st) != 0) makeSymlink(target, link);
        }
    }

    void clearOwnPlaces() const {
        for (const fs::path& folder : {trash, workBase, holding, shm.value_or(trash) / "Trash"})
            for (const auto& name : FileSystem::childNames(folder))
                if (name != ".lookalike") removeTree(folder / name);
    }

    std::shared_ptr<Trashing> folderTrash() const { return std::make_shared<FolderTrash>(trash); }
    std::shared_ptr<Trashing> holdingTrash() const { return std::make_shared<HoldingTrash>(holding, folderTrash()); }
    MoveEngine engine(std::shared_ptr<Trashing> back = nullptr) const {
        return MoveEngine(policy, back ? std::move(back) : folderTrash(), std::nullopt, log, nullptr, false);
    }
    FolderCompressor compressor() const {
        FolderCompressor compressor(policy, log, folderTrash(), std::nullopt, workBase, copier);
        compressor.noNetwork = wrapper;
        return compressor;
    }
    CloneMerger merger() const {
        auto copying = [](const fs::path& from, const fs::path& to) {
            std::error_code error;
            fs::copy_file(from, to, error);
            return error.value();
        };
        return CloneMerger(log, folderTrash(), workBase, CloneMerger::defaultHasher(), copying);
    }
    // The pair as the duplicate finder found it, before the race.
    std::optional<CloneMerger::Pair> found;
    void foundPair() {
        freshItem();
        found = CloneMerger::Pair{FileFacts::of(copy).value(), keeper, FileHasher::sha256Data(text)};
    }
    TrashEmptier emptier() const {
        TrashEmptier e;
        e.log = log;
        const fs::path home_ = home;
        const HoldingArea area = HoldingArea::inSupportDirectory(support);
        e.trashFolder = [home_, area](const fs::path& url) { return TrashEmptier::systemTrashFolder(url, home_, area); };
        e.hasher = [](const fs::path& url) { return FileHasher::sha256(url); };
        e.remove = TrashEmptier::removeForGood;
        e.openErrorOf = TrashEmptier::openError;
        e.fullDiskAccess = [] { return std::optional<bool>(); };
        return e;
    }
    WaitingItem waiting() const {
        WaitingItem item;
        item.outcome = outcome;
        item.runStartedAt = IsoDate::now() - std::chrono::seconds(60);
        item.movedAt = IsoDate::now();
        return item;
    }

    // The item ready at its place, nothing in the Trash or the work folders.
    void freshItem() {
        clearOwnPlaces();
        removeTree(site);
        writeText(site / "a.txt", "alpha");
        writeText(site / "sub/b.txt", "beta");
        removeTree(copy);
        writeText(copy, text);
        outcome = MoveOutcome();
        error.reset();
        emptied.clear();
        emptiedAll = EmptyAllResult();
    }
    void moved(std::shared_ptr<Trashing> back = nullptr) {
        freshItem();
        const auto receipt = engine(std::move(back)).run({MoveFixture::item(site, 10)}, RunKind::manual, std::nullopt, false);
        outcome = receipt.outcomes.at(0);
        if (outcome.status != MoveOutcome::Status::moved) throw std::runtime_error("unraced move: " + outcome.reason.value_or(""));
    }
    // The item moved, and the Trash listed as the user saw it.
    std::vector<TrashEntry> entries;
    void listed() {
        moved();
        entries = TrashLister::list(home, {}, std::vector<fs::path>{trash}, 10).entries;
        std::erase_if(entries, [&](const TrashEntry& e) { return e.path != outcome.trashedPath; });
    }
    void compressed() {
        freshItem();
        outcome = compressor().compress(site).outcomes.at(0);
        if (outcome.status != MoveOutcome::Status::moved) throw std::runtime_error("unraced compression: " + outcome.reason.value_or(""));
    }
    void merged() {
        freshItem();
        foundPair();
        outcome = merger().merge({*found}, std::nullopt).outcomes.at(0);
        if (outcome.status != MoveOutcome::Status::moved) throw std::runtime_error("unraced merge: " + outcome.reason.value_or(""));
    }
    void putBack(std::shared_ptr<Trashing> back = nullptr) {
        try {
            engine(std::move(back)).restore(outcome);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }

    // A look-alike of the trashed item under its name in the look-alike Trash.
    void lookAlikeInTrash() const {
        for (const auto& name : FileSystem::childNames(ssh / "Trash")) removeTree(ssh / "Trash" / name);
        if (!outcome.trashedPath) return;
        const fs::path twin = ssh / "Trash" / fs::path(*outcome.trashedPath).filename();
        if (outcome.itemID.starts_with(CloneMerger::rulePrefix)) {
            writeText(twin, text);
        } else {
            writeText(twin / "a.txt", "look-alike alpha");
            writeText(twin / "sub/b.txt", "look-alike beta");
        }
    }

    // The places an item in the Trash is raced at, and those of an item in its project folder.
    std::vector<Place> inTrash(bool parentToo) const {
        const fs::path trashed = outcome.trashedPath.value_or("");
        std::vector<Place> places{{"item", trashed.parent_path(), trashed.filename().string()}};
        places.push_back(trashed.parent_path() == holding ? Place{"holding", support, "Holding"} : Place{"trash", home, ".Trash"});
        if (parentToo) places.push_back({"parent", home / "work", "proj"});
        return places;
    }
    std::vector<Place> inProject(const std::string& item, bool trashToo, bool workToo) const {
        std::vector<Place> places{{"item", proj, item, item == "site" ? ".lookalike" : ".lookalike-copy"},
                                  {"parent", home / "work", "proj"}};
        if (trashToo) places.push_back({"trash", home, ".Trash"});
        if (workToo) places.push_back({"work", workBase, ""});
        return places;
    }

    // Where the item must be: the folder whole at its place, or (when the record says it moved) whole
    // at the recorded place and nowhere else; a compression keeps it at its place either way.
    std::string siteWhole(bool staysInPlace) const {
        const bool movedAway = outcome.status == MoveOutcome::Status::moved && outcome.trashedPath;
        const bool atPlace = treeOf(site) == siteContent;
        if (movedAway && treeOf(*outcome.trashedPath) != siteContent) return "the recorded place doesn't hold the item";
        if (staysInPlace || !movedAway) return atPlace ? "" : "the item isn't whole at its place";
        return FileSystem::status(site) ? "the item is at its place and recorded as moved" : "";
    }
    // After a put-back: back whole at its place and gone from the Trash, or refused and still there.
    std::string backOrStill() const {
        const bool atPlace = treeOf(site) == siteContent;
        const bool inTrash = treeOf(*outcome.trashedPath) == siteContent;
        if (!error) return atPlace && !FileSystem::status(*outcome.trashedPath) ? "" : "reported back, but isn't whole at its place only";
        return inTrash && !FileSystem::status(site) ? "" : "refused (" + *error + "), but isn't whole in the Trash only";
    }
    std::string copyWhole() const {
        if (!FileSystem::status(copy) || readText(copy) != text) return "the merged file isn't whole at its place";
        if (outcome.status == MoveOutcome::Status::moved && outcome.trashedPath && readText(*outcome.trashedPath) != text)
            return "the recorded former data isn't the file's";
        return "";
    }
    // After an emptying: gone for good when it says so, else whole in the Trash; never a remnant.
    std::string emptiedWhole(bool removed) const {
        for (const auto& name : FileSystem::childNames(trash))
            if (name.starts_with(".tesset-removing-")) return "a remnant is left: " + name;
        const fs::path trashed = outcome.trashedPath.value_or("");
        if (removed) return FileSystem::status(trashed) ? "emptied, yet still in the Trash" : "";
        return treeOf(trashed) == siteContent ? "" : "kept, yet not whole in the Trash";
    }
};

struct Operation {
    std::string name;
    std::function<std::vector<Place>(const RaceHome&)> places;
    std::function<void(RaceHome&)> prepare;  // unraced
    std::function<void(RaceHome&)> act;      // raced
    std::function<std::string(const RaceHome&)> where;  // "" when the item is whole in one place
};

const std::vector<Operation>& operations() {
    using H = RaceHome;
    static const std::vector<Operation> all{
        {"MoveOnTheSameDisk", [](const H& h) { return h.inProject("site", true, false); }, [](H& h) { h.freshItem(); },
         [](H& h) { h.outcome = h.engine().run({MoveFixture::item(h.site, 10)}, RunKind::manual, std::nullopt, false).outcomes.at(0); },
         [](const H& h) { return h.siteWhole(false); }},
        {"MoveAcrossDevices",
         [](const H& h) {
             auto places = h.inProject("site", false, false);
             if (h.shm) places.push_back({"trash", *h.shm, "Trash"});
             return places;
         },
         [](H& h) { h.freshItem(); },
         [](H& h) {
             if (!h.shm) return;
             const auto trash = std::make_shared<FolderTrash>(*h.shm / "Trash");
             h.outcome = h.engine(trash).run({MoveFixture::item(h.site, 10)}, RunKind::manual, std::nullopt, false).outcomes.at(0);
         },
         [](const H& h) { return h.siteWhole(false); }},
        {"PutBack", [](const H& h) { return h.inTrash(true); }, [](H& h) { h.moved(); }, [](H& h) { h.putBack(); },
         [](const H& h) { return h.backOrStill(); }},
        {"HoldingPutBack", [](const H& h) { return h.inTrash(true); }, [](H& h) { h.moved(h.holdingTrash()); },
         [](H& h) { h.putBack(h.holdingTrash()); }, [](const H& h) { return h.backOrStill(); }},
        {"Compress", [](const H& h) { return h.inProject("site", true, true); }, [](H& h) { h.freshItem(); },
         [](H& h) { h.outcome = h.compressor().compress(h.site).outcomes.at(0); }, [](const H& h) { return h.siteWhole(true); }},
        {"Uncompress", [](const H& h) { return h.inTrash(true); }, [](H& h) { h.compressed(); }, [](H& h) { h.putBack(); },
         [](const H& h) { return h.siteWhole(true); }},
        {"Merge", [](const H& h) { return h.inProject("copy.txt", true, true); }, [](H& h) { h.foundPair(); },
         [](H& h) { h.outcome = h.merger().merge({*h.found}, std::nullopt).outcomes.at(0); }, [](const H& h) { return h.copyWhole(); }},
        {"Unmerge", [](const H& h) { return h.inTrash(true); }, [](H& h) { h.merged(); }, [](H& h) { h.putBack(); },
         [](const H& h) { return h.copyWhole(); }},
        {"EmptyOne", [](const H& h) { return h.inTrash(false); }, [](H& h) { h.moved(); },
         [](H& h) { h.emptied = h.emptier().empty({h.waiting()}); }, [](const H& h) { return h.emptiedWhole(h.emptied.at(0).emptied); }},
        {"EmptyEverything", [](const H& h) { return h.inTrash(false); }, [](H& h) { h.listed(); },
         [](H& h) { h.emptiedAll = h.emptier().emptyEverything(h.entries, {h.trash}, {}); },
         [](const H& h) { return h.emptiedWhole(!h.emptiedAll.removed.empty()); }},
    };
    return all;
}

std::vector<std::string> operationNames() {
    std::vector<std::string> names;
    for (const auto& op : operations()) names.push_back(op.name);
    return names;
}

}  // namespace

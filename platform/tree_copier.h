#pragma once
#include "platform/file_descriptor.h"
#include "platform/tree_walk.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The copier behind a move across file systems and a copy (file_operations.cpp).
namespace tesset::platform::FileOperations {

// Copy failures carry the path inside the tree where they happened.
struct CopyFailure {
    // What would keep the original from being removed after the copy.
    enum class Unremovable { no, folder, locked, shared };
    std::filesystem::path at;
    int code;
    // folder: a folder that can't be entered and emptied; locked: an immutable or append-only entry;
    // shared: an entry of another user in a sticky folder.
    Unremovable unremovable = Unremovable::no;
};

// What the copier saw of one entry of the source.
struct Seen {
    mode_t type = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    uid_t owner = 0;
    gid_t group = 0;
    mode_t permissions = 0;
    std::vector<std::string> names;  // a folder's entries, sorted
};

class TreeCopier {
public:
    // `removable`: every entry of the source must be one the user can remove afterwards (folders
    // enterable and writable, nothing immutable or append-only, nothing of another user in a sticky
    // folder), or the copy stops.
    TreeCopier(dev_t device, bool removable) : device_(device), removable_(removable) {}

    void copyEntry(int srcDir, const std::filesystem::path& src, int dstDir, const std::filesystem::path& dst,
                   const std::string& srcName, const std::string& dstName, const std::string& rel);

    // Folders get their final owner, mode and times only after everything inside is copied, deepest
    // first: a read-only folder could not be filled, and filling a folder changes its times.
    void finishFolders();

    // Puts the copied files' data on disk: first every file's writing is started, then each is
    // waited for, so the disk sees one batch rather than one flush per file. The names and folders
    // reach the disk with their folder's sync. Returns errno, or 0.
    int syncData() const;

    // The first entry (its path inside the tree, "" for the top) where the tree at `name` in
    // `srcDir` differs from what was copied, or where the copy at `copyName` in `copyDir` differs
    // from it (data included); absent when all agrees. Without a copy (copyDir < 0) only the source
    // is compared. `renamed`: the top entry was renamed since, which moves its change time.
    std::optional<std::string> differs(int srcDir, const std::string& name, int copyDir, const std::string& copyName,
                                       bool renamed);

    // Whether the top entry copied was this object.
    bool copiedTop(uint64_t device, uint64_t inode) const;

private:
    std::optional<std::string> differsAt(int srcDir, const std::string& name, int copyDir,
                                         const std::string& copyName, const std::string& rel, bool renamed);

    // Whether the copy holds the source's bytes wherever the source holds data.
    bool sameData(int srcDir, const std::string& name, int copyDir, const std::string& copyName);

    void copyLink(int srcDir, const std::filesystem::path& src, int dstDir, const std::filesystem::path& dst,
                  const std::string& srcName, const std::string& dstName, const struct stat& st);

    // One entry the walk reached, copied as `dstName` in `dstDir` (a folder: checked only; copyFolder
    // makes it once the walk has it open and listed).
    void copyOne(const WalkEntry& entry, const std::filesystem::path& src, int dstDir,
                 const std::filesystem::path& dst, const std::string& dstName, const std::string& rel);

    void copyFile(const WalkEntry& entry, const std::filesystem::path& src, int dstDir,
                  const std::filesystem::path& dst, const std::string& dstName, const struct stat& st);

    // Makes the copy of the folder open as `in`; its own descriptor, for what goes inside.
    FileDescriptor copyFolder(int in, const std::filesystem::path& src, int dstDir, const std::filesystem::path& dst,
                              const std::string& dstName, const struct stat& st);

    // Throws when the entry just opened as `fd` could not be removed afterwards.
    void checkRemovable(int fd, const std::filesystem::path& src) const;

    void finishNode(int srcDir, const std::string& srcName, int dstDir, const std::filesystem::path& dst,
                    const std::string& dstName, const struct stat& st);

    // Copies the data regions only, so holes stay holes, then sets the length (a file may end in a hole).
    void copyData(int in, const std::filesystem::path& src, int out, const std::filesystem::path& dst, off_t size);

    // Buffers made once per tree and never cleared: only what is read into them is looked at.
    static constexpr size_t bufferSize = size_t{1} << 20;
    char* left();
    char* right();

    // Every extended attribute of `in` onto `out`; throws when one can't be read or set.
    static void copyAttributes(int in, int out, const std::filesystem::path& dst);
    // The same for entries that aren't opened (links, devices, pipes), by name in their folders.
    static void copyAttributesAt(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
                                 const std::filesystem::path& dst);

    dev_t device_;
    bool removable_;
    std::map<std::pair<dev_t, ino_t>, std::filesystem::path> links_;
    std::vector<std::pair<std::filesystem::path, struct stat>> folders_;
    std::unordered_map<std::string, Seen> seen_;
    std::vector<std::filesystem::path> written_;
    bool kernelCopy_ = true;
    std::unique_ptr<char[]> left_, right_;
};

}  // namespace tesset::platform::FileOperations

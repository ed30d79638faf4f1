#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesset::FolderWalk {

// What one folder holds: its names in byte order, each with its type as the folder listed it (a
// link is a link, never what it points to).
class Listing {
public:
    enum class Type { folder, file, link, other };
    struct Entry {
        std::string name;
        Type type;
    };

    // The folder open as `fd` (not closed here); empty when it can't be listed.
    static Listing read(int fd);

    const std::vector<Entry>& entries() const { return entries_; }
    bool has(std::string_view name) const { return find(name) != nullptr; }
    bool hasFolder(std::string_view name) const { return isA(name, Type::folder); }
    bool hasFile(std::string_view name) const { return isA(name, Type::file); }

private:
    const Entry* find(std::string_view name) const;
    bool isA(std::string_view name, Type type) const {
        const Entry* entry = find(name);
        return entry && entry->type == type;
    }
    friend class Folder;
    std::vector<Entry> entries_;
};

// A real folder the walk reached; it is listed only when the walk goes inside.
class Folder {
public:
    Folder(const std::filesystem::path& path, int depth, const Listing& parent, int parentFd)
        : path_(path), depth_(depth), parent_(parent), parentFd_(parentFd) {}
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string name() const { return path_.filename().string(); }
    int depth() const { return depth_; }  // 1 for the root's own children
    // The folder that holds this one, as it was listed.
    const Listing& parent() const { return parent_; }
    // Whether it holds `name` (of any type; a regular file), from its listing once that is made,
    // else looked up relative to its parent, so that a large folder need not be listed for it.
    bool holds(std::string_view name) const { return typeHeld(name).has_value(); }
    bool holdsFile(std::string_view name) const { return typeHeld(name) == Listing::Type::file; }
    // The folder open for reading and its listing, handed over to go inside; a negative descriptor
    // when it can't be opened.
    int takeDescriptor(Listing& listing);

private:
    // This folder's own names, opened relative to its parent with O_NOFOLLOW on the first call;
    // empty when it can't be opened or listed.
    const Listing& own() const;
    std::optional<Listing::Type> typeHeld(std::string_view name) const;

    const std::filesystem::path& path_;
    int depth_;
    const Listing& parent_;
    int parentFd_;
    mutable int fd_ = -1;
    mutable bool opened_ = false;
    mutable std::optional<Listing> own_;
    mutable std::vector<std::pair<std::string, std::optional<Listing::Type>>> looked_;  // before the listing
};

// Visits every real folder below `root` depth first, parents before children, names in byte order.
// Links are never followed and never visited; a folder is opened relative to its parent with
// O_NOFOLLOW, so a link planted during the walk is not entered, and each folder is listed once.
// `visit` answers whether to go inside. Unreadable folders are passed over.
void folders(const std::filesystem::path& root, const std::function<bool(Folder&)>& visit);

}  // namespace tesset::FolderWalk

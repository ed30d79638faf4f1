#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// Folders a size walk leaves out: whole ones, and ones whose name starts with a prefix
// directly inside a given parent. Keys are canonical paths, NFC, lower-cased; `exactPaths` are
// canonical paths compared byte for byte, for a disk that tells "Cache" from "cache".
struct FolderSkip {
    struct Rule {
        std::string parent;      // skip key of the parent folder
        std::string namePrefix;  // lower-cased

        Rule() = default;
        Rule(const std::filesystem::path& parent, std::string_view namePrefix);
        bool operator==(const Rule&) const = default;
    };

    std::set<std::string> exact;
    std::vector<Rule> namePrefixes;
    std::set<std::string> exactPaths;

    FolderSkip() = default;
    explicit FolderSkip(const std::vector<std::filesystem::path>& folders, std::vector<Rule> namePrefixes = {});

    // Exactly these folders (links resolved), matched case-sensitively.
    static FolderSkip exactly(const std::vector<std::filesystem::path>& folders);

    // `path` is one the caller built from a canonical root; it is not resolved again.
    bool skips(std::string_view path) const;
    bool isEmpty() const { return exact.empty() && namePrefixes.empty() && exactPaths.empty(); }

    bool operator==(const FolderSkip&) const = default;
};

}  // namespace tesset

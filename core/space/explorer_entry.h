#pragma once
#include "core/foundation/iso_date.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/size_report.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// Which list of the space browser a row opens.
struct ExplorerPlace {
    enum class Kind { top, apps, shared, otherData, adminOnly, folder };
    Kind kind = Kind::top;
    std::filesystem::path url;  // only for `folder`

    static ExplorerPlace top() { return {Kind::top, {}}; }
    static ExplorerPlace apps() { return {Kind::apps, {}}; }
    static ExplorerPlace shared() { return {Kind::shared, {}}; }
    static ExplorerPlace otherData() { return {Kind::otherData, {}}; }
    static ExplorerPlace adminOnly() { return {Kind::adminOnly, {}}; }
    static ExplorerPlace folder(std::filesystem::path url) { return {Kind::folder, std::move(url)}; }

    // Folders compare by their URL as spelled, not by the place they name.
    bool operator==(const ExplorerPlace& other) const {
        return kind == other.kind && (kind != Kind::folder || url.native() == other.url.native());
    }
};

// One row of the space browser: what an item is, how far the engine looks inside it, what was
// measured, and who may move it.
struct ExplorerEntry {
    // The raw texts are the case names.
    enum class Kind { folder, file, package, link, drive, reported };

    // How far the engine looks inside the item.
    struct Access {
        enum class Case { askFirst, closed, open };
        Case kind = Case::open;
        bool chosen = false;  // askFirst: a folder the user chose to tidy
        std::string reason;   // closed: the sentence shown

        static Access askFirst(bool chosen) { return {Case::askFirst, chosen, {}}; }
        static Access closed(std::string reason) { return {Case::closed, false, std::move(reason)}; }
        static Access open() { return {}; }
        bool operator==(const Access& other) const {
            if (kind != other.kind) return false;
            if (kind == Case::askFirst) return chosen == other.chosen;
            if (kind == Case::closed) return reason == other.reason;
            return true;
        }
    };

    std::optional<std::string> fixedID;  // set only by the engine's own row builders
    std::filesystem::path url;           // fixed once made
    std::string name;
    Kind kind = Kind::folder;            // fixed once made
    std::optional<ExplorerPlace> place;  // fixed once made; absent when the row doesn't open
    Access access;
    std::optional<int64_t> bytes;
    int64_t fileCount = 0;
    std::optional<Date> changed;
    bool incomplete = false;
    int64_t credentialNamedFiles = 0;
    std::optional<std::string> stays;
    std::optional<std::string> viaFinder;
    std::optional<int64_t> capacity;
    std::optional<int64_t> available;
    std::vector<std::filesystem::path> alsoMeasures;
    std::optional<std::vector<std::filesystem::path>> moveURLs;
    std::map<std::filesystem::path, SizeReport> moveSizes;
    bool countedElsewhere = false;
    std::optional<std::vector<std::string>> waitsFor;
    std::optional<std::string> cacheOf;
    bool isAppData = false;

    ExplorerEntry(std::filesystem::path url, std::string name, Kind kind, std::optional<ExplorerPlace> place,
                  Access access, std::optional<int64_t> bytes, std::optional<std::string> stays);

    // The fixed id, else the place's name for the browser's fixed lists, else the path of `url`.
    std::string id() const;
    // Only an open row with a place opens.
    bool opens() const { return place.has_value() && access.kind == Access::Case::open; }
    // Sets `stays` and `viaFinder` from the policy's verdict on the item, then its move route.
    void decideMove(const ProtectionPolicy& policy);
    // Folds measured reports into the row: sums, completeness, and the newest change when one is known.
    void absorb(const std::vector<SizeReport>& reports);

    bool operator==(const ExplorerEntry&) const = default;
};

std::string toString(ExplorerEntry::Kind kind);
std::optional<ExplorerEntry::Kind> parseExplorerEntryKind(std::string_view raw);

}  // namespace tesset

template <>
struct std::hash<tesset::ExplorerPlace> {
    size_t operator()(const tesset::ExplorerPlace& place) const noexcept {
        const size_t kind = static_cast<size_t>(place.kind);
        if (place.kind != tesset::ExplorerPlace::Kind::folder) return kind;
        return kind * 31 + std::hash<std::string>{}(place.url.native());
    }
};

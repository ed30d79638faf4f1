/*
 * Merges the reports of four finders into one list with an entry per path, carrying the reasons it
 * was found, a note per report and one size. Groups contribute only their extras and name the
 * keeper in the note. Kinds turn into text and back through one table. An entry also stores its
 * normal-form path on creation, which the level templates compare by prefix to place it in a
 * folder.
 */
#include "core/finders/clutter_tree.h"

#include "core/finders/big_file_finder.h"
#include "core/finders/duplicate_report.h"
#include "core/finders/installer_finder.h"
#include "core/finders/similar_media.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/size_cache.h"

namespace tesset {

namespace {

struct KindRow {
    ClutterFinding::Kind kind;
    const char* raw;
    const char* title;
};

// Rows must follow the order of the Kind enum, because toString and title index by the enum's
// value: bigFile is 2 and reads the third row. A new kind needs a row here and an entry in
// allKinds.
constexpr KindRow kindRows[] = {
    {ClutterFinding::Kind::installer, "installer", "Installer"},
    {ClutterFinding::Kind::duplicate, "duplicate", "Duplicate"},
    {ClutterFinding::Kind::bigFile, "bigFile", "Big"},
    {ClutterFinding::Kind::lookAlike, "lookAlike", "Look-alike"},
};

}  // namespace

const std::vector<ClutterFinding::Kind>& ClutterFinding::allKinds() {
    static const std::vector<Kind> kinds{Kind::installer, Kind::duplicate, Kind::bigFile, Kind::lookAlike};
    return kinds;
}

std::string toString(ClutterFinding::Kind kind) { return kindRows[static_cast<size_t>(kind)].raw; }

// Matches the raw name exactly, including case: "bigFile" parses, while the title "Big" gives
// nullopt.
std::optional<ClutterFinding::Kind> parseClutterKind(std::string_view raw) {
    for (const auto& row : kindRows)
        if (raw == row.raw) return row.kind;
    return std::nullopt;
}

std::string title(ClutterFinding::Kind kind) { return kindRows[static_cast<size_t>(kind)].title; }

// realPath is built from the member url, not the moved-from parameter; this works because url is
// declared first and so is initialised first.
ClutterFinding::ClutterFinding(std::filesystem::path url_, std::vector<Kind> kinds_, int64_t bytes_,
                               std::vector<std::string> notes_)
    : url(std::move(url_)), kinds(std::move(kinds_)), bytes(bytes_), notes(std::move(notes_)),
      realPath(ClutterTree::path(url)) {}

std::vector<ClutterFinding> ClutterFinding::gather(const std::vector<InstallerFile>& installers,
                                                   const std::vector<DuplicateGroup>& duplicates,
                                                   const std::vector<BigFile>& bigFiles,
                                                   const std::vector<SimilarGroup>& lookAlikes,
                                                   const std::map<std::string, int64_t>& freeable,
                                                   const ProtectionPolicy& policy, Date now) {
    // Holds positions rather than pointers, since found may reallocate as it grows.
    std::map<std::string, size_t> byKey;
    std::vector<ClutterFinding> found;
    auto merge = [&](const std::filesystem::path& url, Kind kind, std::string note, int64_t size) {
        const std::string key = url.string();
        // A path seen before gains a note and, if new, a kind, but keeps its first size. An
        // installer that is also big ends with two kinds, two notes and one size, so a sum over
        // entries counts it once.
        if (auto at = byKey.find(key); at != byKey.end()) {
            ClutterFinding& entry = found[at->second];
            if (std::find(entry.kinds.begin(), entry.kinds.end(), kind) == entry.kinds.end()) {
                entry.kinds.push_back(kind);
                std::sort(entry.kinds.begin(), entry.kinds.end());
            }
            entry.notes.push_back(std::move(note));
            return;
        }
        // Looked up by the path as reported, not by realPath, so the keys of freeable must be
        // spelled the same way.
        const auto known = freeable.find(key);
        byKey.emplace(key, found.size());
        found.emplace_back(url, std::vector<Kind>{kind}, known != freeable.end() ? known->second : size,
                           std::vector<std::string>{std::move(note)});
    };
    for (const auto& installer : installers)
        merge(installer.url, Kind::installer, installer.status, installer.facts.size);
    for (const auto& group : duplicates) {
        if (group.copies.empty()) continue;
        const std::string note = "Same as " + policy.display(group.keeper().url) + ", which stays.";
        // Starting at 1 relies on keeper() being the first copy; otherwise the file said to stay
        // would be listed itself.
        for (size_t i = 1; i < group.copies.size(); ++i)
            merge(group.copies[i].url, Kind::duplicate, note, group.copies[i].size);
    }
    for (const auto& big : bigFiles) {
        const std::string lead = big.lastOpened ? "Last opened " : "Not opened since it arrived ";
        merge(big.url, Kind::bigFile, lead + DisplayTexts::relative(big.idleSince, now) + ".", big.facts.size);
    }
    for (const auto& group : lookAlikes) {
        if (group.members.empty()) continue;
        const std::string note = "Looks like " + policy.display(group.keeper().url()) + ", which stays.";
        for (const auto& member : group.extras()) merge(member.url(), Kind::lookAlike, note, member.facts.size);
    }
    return found;
}

namespace ClutterTree {

// The length test lets "/" survive. Other trailing slashes must go because the prefix tests append
// their own: "/a/" would become "/a//" and match nothing below it.
std::string path(const std::filesystem::path& url) {
    std::string text = SizeCache::canonicalPath(url);
    while (text.size() >= 2 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace ClutterTree

}  // namespace tesset

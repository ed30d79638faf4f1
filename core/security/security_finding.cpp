/*
 * Turns the separate lists of a SecurityReport into one ranked list and gives each entry an id and
 * a display name. Both texts come from visiting the variant inside SecurityFinding, with one
 * lambda per item type. The ranking filters each list, attaches a concern to what remains, and
 * sorts by points and then by name.
 */
#include "core/security/security_finding.h"

#include "core/foundation/display_texts.h"
#include "core/foundation/text.h"
#include "core/security/concern_score.h"

#include <algorithm>

namespace tesset {

namespace fs = std::filesystem;

namespace {
// Merges several lambdas into one callable by inheriting the call operator of each, so std::visit
// picks the one that fits the held type. An alternative added to the variant without a matching
// lambda stops the build.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduces the base types from the lambdas, whose types can't be written out by hand.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
}  // namespace

// The leading word keeps kinds apart, so a startup item and an app with the same path get
// different ids. A listening program with pid 412 becomes "listening|412", which identifies it
// only while that process lives.
std::string SecurityFinding::id() const {
    return std::visit(Overloaded{
                          [](const StartupItem& x) { return "startup|" + x.plist.string(); },
                          [](const CronJob& x) { return "cron|" + x.id(); },
                          [](const ListeningProgram& x) { return "listening|" + std::to_string(x.pid); },
                          [](const AppFinding& x) { return "app|" + x.url.string(); },
                          [](const SystemExtension& x) { return "system|" + x.category + "|" + x.bundleID; },
                          [](const SafariExtension& x) { return "safari|" + x.path; },
                          [](const BrowserExtension& x) { return "browser|" + x.browser + "|" + x.profile + "|" + x.identifier; },
                      },
                      item);
}

std::string SecurityFinding::name() const {
    // Labels, lines and names come from files and processes: only shown, and shown filtered.
    return DisplayTexts::shownName(std::visit(Overloaded{
                          [](const StartupItem& x) { return x.label; },
                          [](const CronJob& x) { return x.line; },
                          [](const ListeningProgram& x) { return x.name; },
                          [](const AppFinding& x) { return x.url.filename().string(); },
                          [](const SystemExtension& x) { return x.name; },
                          [](const SafariExtension& x) { return x.title(); },
                          [](const BrowserExtension& x) { return x.name; },
                      },
                      item));
}

std::vector<RankedFinding> SecurityReport::findings(const fs::path& home) const {
    std::vector<RankedFinding> list;
    for (const auto& item : startupItems) {
        // An item that came back after removal is listed even when its assessment raises nothing.
        if (item.assessment.isWorthALook() || item.cameBackAfter) list.push_back({{item}, ConcernScore::of(item, home)});
    }
    for (const auto& job : cronWorthALook()) list.push_back({{job}, ConcernScore::of(job, home)});
    for (const auto& program : listening) {
        if (program.assessment.isWorthALook()) list.push_back({{program}, ConcernScore::of(program, home)});
    }
    // Apps are taken whole, without the filter the other lists get.
    for (const auto& app : apps) list.push_back({{app}, ConcernScore::of(app)});
    for (const auto& extension : systemExtensions) {
        if (extension.assessment.isWorthALook()) list.push_back({{extension}, ConcernScore::of(extension)});
    }
    for (const auto& extension : safariExtensions) {
        if (extension.assessment.isWorthALook()) list.push_back({{extension}, ConcernScore::of(extension, home)});
    }
    if (browserExtensions) {
        for (const auto& extension : *browserExtensions) {
            if (extension.isWorthALook()) list.push_back({{extension}, extension.concern});
        }
    }
    // Higher points first; then names as composed UTF-8 bytes (scalar order, no locale, no folding).
    std::vector<std::pair<std::string, size_t>> keys;
    // Names are filtered and normalized once per entry here, not on every comparison. Each key
    // sits at the same position as its entry in the list.
    for (size_t i = 0; i < list.size(); ++i) keys.emplace_back(Text::nfc(list[i].finding.name()), i);
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts positions instead of entries, because the comparison looks up both the list and the
    // keys by original position. Entries b (5 points), a (5) and c (9) give the order 2, 1, 0.
    // Full ties keep the order in which the lists were added.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        int pa = list[a].concern.points(), pb = list[b].concern.points();
        if (pa != pb) return pa > pb;
        return keys[a].first < keys[b].first;
    });
    std::vector<RankedFinding> sorted;
    sorted.reserve(list.size());
    // Moving out is possible only now that sorting is over, and each position occurs once.
    for (size_t i : order) sorted.push_back(std::move(list[i]));
    return sorted;
}

}  // namespace tesset

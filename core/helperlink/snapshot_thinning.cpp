/*
 * Lists the local snapshot dates with the given tool, keeps the latest and deletes the older ones
 * with a separate run of the tool for each. The listing is reduced to sorted dates, and the
 * outcome records what was deleted, refused and kept; it can travel as JSON and be worded for the
 * user. Dates are ordered as text, which works because their digits have fixed places from the
 * year down to the second.
 */
#include "core/helperlink/snapshot_thinning.h"

#include "core/foundation/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tesset::SnapshotThinning {

namespace {

constexpr double listingTimeout = 30;
constexpr double deletionTimeout = 300;

// Four digits, "-", two, "-", two, "-", six: ASCII digits only.
bool isDate(std::string_view piece) {
    static constexpr std::string_view shape = "dddd-dd-dd-dddddd";
    // The equal length keeps piece[i] in range below. Only the form is tested: 9999-99-99-999999
    // passes.
    if (piece.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        bool digit = piece[i] >= '0' && piece[i] <= '9';
        if (shape[i] == 'd' ? !digit : piece[i] != '-') return false;
    }
    return true;
}

std::string_view trimmedSpacesAndTabs(std::string_view s) {
    size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

Summary Outcome::summary() const {
    if (couldNotList) return {"macOS didn't say which local snapshots there are, so Mivane deleted none.", true};
    const size_t n = deleted.size();
    const size_t m = failed.size();
    const std::string head = "Deleted " + std::to_string(n) + " older snapshot" + (n == 1 ? "" : "s") + ".";
    const std::string refusal = "macOS didn't let Mivane delete " + std::to_string(m) +
                                " of them. Turn on Mivane's helper, or run tmutil deletelocalsnapshots with the "
                                "snapshot's date in Terminal.";
    // With 2 deleted and 1 refused both sentences appear and it counts as a problem; with 0
    // deleted only the refusal does.
    if (m > 0) return {n == 0 ? refusal : head + " " + refusal, true};
    if (n == 0) return {"There were no older snapshots to delete.", false};
    return {head + " macOS can take a few minutes to show the space.", false};
}

void to_json(nlohmann::json& json, const Outcome& outcome) {
    json = {{"deleted", outcome.deleted}, {"failed", outcome.failed}, {"couldNotList", outcome.couldNotList}};
    if (outcome.kept) json["kept"] = *outcome.kept;
}

void from_json(const nlohmann::json& json, Outcome& outcome) {
    outcome.deleted = json.at("deleted").get<std::vector<std::string>>();
    outcome.failed = json.at("failed").get<std::vector<std::string>>();
    outcome.couldNotList = json.at("couldNotList").get<bool>();
    // Clears a value left from an earlier use of `outcome`; a missing key and null both leave it
    // absent.
    outcome.kept.reset();
    if (auto found = json.find("kept"); found != json.end() && !found->is_null()) outcome.kept = found->get<std::string>();
}

Outcome thin(const CommandRunning& runner, const std::filesystem::path& tool) {
    ProcessResult listing = runner.run(tool, {"listlocalsnapshotdates", "/"}, listingTimeout);
    // Kept apart from a listing that worked but held no dates, where couldNotList stays false.
    if (!listing.succeeded()) return Outcome{{}, {}, std::nullopt, true};
    Outcome outcome;
    auto all = dates(listing.output());
    // The dates are ascending, so the last is the newest. It is noted even when it is the only one
    // and nothing is deleted.
    if (!all.empty()) outcome.kept = all.back();
    for (const auto& date : older(all)) {
        bool done = runner.run(tool, {"deletelocalsnapshots", date}, deletionTimeout).succeeded();
        (done ? outcome.deleted : outcome.failed).push_back(date);
    }
    return outcome;
}

std::vector<std::string> dates(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = trimmedSpacesAndTabs(text.substr(start, end - start));
        // Headings and blank lines fail this test and drop out.
        if (isDate(piece)) out.emplace_back(piece);
        start = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> older(std::vector<std::string> dates) {
    std::sort(dates.begin(), dates.end());
    // pop_back on an empty vector is undefined, so an empty list is given back as it is.
    if (!dates.empty()) dates.pop_back();
    return dates;
}

}  // namespace tesset::SnapshotThinning

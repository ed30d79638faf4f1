/*
 * Runs Homebrew's cleanup as a dry run, reads its "Would remove" lines, and offers one item whose
 * action is a command the user runs. candidates() first builds a key from the state of the
 * installation and reuses a stored run if the key and its age allow it; otherwise it runs brew and
 * stores the answer. parse() turns the text into entries, with bytes() reading each size. Entries
 * inside the download cache are left out of the item's size, because another item counts them.
 */
#include "core/devrules/homebrew_cleanup_rule.h"

#include "core/devrules/shell_word.h"
#include "core/devrules/small_file.h"
#include "core/devrules/tool_folder.h"
#include "core/foundation/byte_format.h"
#include "core/foundation/executables.h"
#include "core/foundation/json_io.h"
#include "core/foundation/no_network.h"
#include "core/foundation/paths.h"
#include "core/foundation/saturating.h"
#include "core/foundation/tool_query.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tesset {

namespace {

// 16 MiB, the limit handed to readSmallFile for the stored run.
constexpr size_t storedRunLimit = 16 * 1024 * 1024;

// The text serves only to compare keys for equality. lstat reads a link's own time rather than its
// target's. A path that can't be read gives "-", so a missing folder still yields a stable key,
// and the key changes once the folder appears.
std::string modified(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "-";
    return std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

std::string trimmedSpacesAndTabs(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

}  // namespace

HomebrewCleanupRule::HomebrewCleanupRule(FindBrew findBrew_) : findBrew(std::move(findBrew_)) {
    if (!findBrew) findBrew = defaultFindBrew;
}

// Homebrew's prefix is two levels above the executable: /opt/homebrew/bin/brew gives
// /opt/homebrew, with Cellar and Caskroom inside it. Adding or removing an entry directly in one
// of these folders changes its time, and with it the key.
std::string HomebrewCleanupRule::cacheKey(const std::filesystem::path& brew, const std::filesystem::path& home) {
    const std::filesystem::path prefix = brew.parent_path().parent_path();
    return brew.string() + "|" + modified(prefix / "Cellar") + "|" + modified(prefix / "Caskroom") + "|" +
           modified(home / "Library/Caches/Homebrew") + "|" + modified(home / "Library/Caches/Homebrew/downloads");
}

void HomebrewCleanupRule::saveCache(const BrewCache& cache, const std::filesystem::path& folder) {
    try {
        JsonIO::createFolder(folder);
        nlohmann::json value{{"key", cache.key}, {"date", IsoDate::format(cache.date)}, {"output", cache.output}};
        // Left out when brew gave no cache path; loadCache() reads a missing value and a null one
        // alike as absent.
        if (cache.cachePath) value["cachePath"] = *cache.cachePath;
        JsonIO::writeAtomically(folder / cacheFileName, JsonIO::encode(value));
    } catch (...) {
        // Only a cache of the tool's answer: the rule asks the tool again next time.
    }
}

std::optional<HomebrewCleanupRule::BrewCache> HomebrewCleanupRule::loadCache(const std::filesystem::path& folder) {
    auto bytes = readSmallFile(folder / cacheFileName, storedRunLimit);
    if (!bytes) return std::nullopt;
    auto value = JsonIO::decode(*bytes);
    if (!value || !value->is_object()) return std::nullopt;
    const auto& object = *value;
    // Gives a pointer into the decoded value, or null when the field is missing or isn't a string.
    // The pointers are valid only while that value lives, so the strings are copied into the
    // BrewCache below.
    auto text = [&](const char* name) -> const nlohmann::json* {
        auto it = object.find(name);
        return it != object.end() && it->is_string() ? &*it : nullptr;
    };
    const auto* key = text("key");
    const auto* date = text("date");
    const auto* output = text("output");
    if (!key || !date || !output) return std::nullopt;
    auto when = IsoDate::parse(date->get<std::string>());
    if (!when) return std::nullopt;
    BrewCache cache{key->get<std::string>(), *when, output->get<std::string>(), std::nullopt};
    // This field may be absent, but one of the wrong type rejects the whole stored run.
    if (auto it = object.find("cachePath"); it != object.end()) {
        if (it->is_string())
            cache.cachePath = it->get<std::string>();
        else if (!it->is_null())
            return std::nullopt;
    }
    return cache;
}

std::optional<int64_t> HomebrewCleanupRule::bytes(std::string_view text) {
    // "B" has to stay last: every other suffix ends in B as well, so "3.4MB" would otherwise match
    // it and leave "3.4M", which is no number.
    static const std::pair<const char*, double> units[]{
        {"GB", 1'073'741'824.0}, {"MB", 1'048'576.0}, {"KB", 1'024.0}, {"B", 1.0}};
    for (const auto& [suffix, factor] : units) {
        if (!text.ends_with(suffix)) continue;
        std::string number;
        for (char c : text.substr(0, text.size() - std::string_view(suffix).size()))
            if (c != ',') number += c;
        // The whole rest must be the number: strtod would skip leading blanks.
        if (number.empty() || std::isspace(static_cast<unsigned char>(number[0]))) return std::nullopt;
        char* end = nullptr;
        errno = 0;
        // The number must use up all the text, so "3.4 MB" fails on the blank left before the
        // unit. "3.4MB" gives 3.4 * 1,048,576 = 3,565,158.4, cut to 3,565,158.
        const double value = std::strtod(number.c_str(), &end);
        if (end != number.c_str() + number.size() || !std::isfinite(value)) return std::nullopt;
        // The range is checked while the value is still a double, since converting one that
        // doesn't fit an int64 is undefined behavior.
        const double scaled = std::trunc(value * factor);
        // Only values an int64 holds become one; 2^63 itself does not.
        if (!std::isfinite(scaled) || scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0)
            return std::nullopt;
        return static_cast<int64_t>(scaled);
    }
    return std::nullopt;
}

// Lines with neither prefix are skipped, so other messages in the output do no harm to the list.
// An entry whose size is missing or unreadable is kept with 0 bytes, because it still counts as
// something brew would remove.
std::vector<HomebrewCleanupRule::Entry> HomebrewCleanupRule::parse(std::string_view output) {
    std::vector<Entry> entries;
    const std::string_view empty = "Would remove (empty directory): ";
    const std::string_view remove = "Would remove: ";
    while (!output.empty()) {
        const auto newline = output.find('\n');
        const std::string_view line = output.substr(0, newline);
        output = newline == std::string_view::npos ? std::string_view{} : output.substr(newline + 1);
        if (line.starts_with(empty)) {
            entries.push_back({std::string(line.substr(empty.size())), 0});
        } else if (line.starts_with(remove)) {
            const std::string_view rest = line.substr(remove.size());
            // Searching from the end keeps parentheses in the path: "/x/Foo (1).zip (3.4MB)"
            // splits into "/x/Foo (1).zip" and "3.4MB".
            const auto open = rest.rfind('(');
            if (open == std::string_view::npos || !rest.ends_with(")")) {
                entries.push_back({std::string(rest), 0});
                continue;
            }
            Entry entry{trimmedSpacesAndTabs(rest.substr(0, open)), 0};
            std::string_view inside = rest.substr(open + 1, rest.size() - open - 2);
            std::string_view last;
            // The size is the last non-empty piece between commas: "12 files, 3.4MB" gives "3.4MB"
            // after trimming.
            while (!inside.empty()) {
                const auto comma = inside.find(',');
                const std::string_view piece = inside.substr(0, comma);
                if (!piece.empty()) last = piece;
                inside = comma == std::string_view::npos ? std::string_view{} : inside.substr(comma + 1);
            }
            if (!last.empty()) entry.bytes = bytes(trimmedSpacesAndTabs(last)).value_or(0);
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

RuleOutput HomebrewCleanupRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    const auto brew = findBrew();
    if (!brew || !context.runner) return output;
    // Auto-update, analytics and hints are switched off so that brew only answers the question.
    Environment environment{{"PATH", ToolQuery::searchPath(*brew)},
                            {"HOME", context.home.string()},
                            {"HOMEBREW_NO_AUTO_UPDATE", "1"},
                            {"HOMEBREW_NO_ANALYTICS", "1"},
                            {"HOMEBREW_NO_ENV_HINTS", "1"}};
    // Taken before brew runs, so the stored answer is tied to the state seen before the run.
    const std::string key = cacheKey(*brew, context.home);

    std::optional<BrewCache> stored;
    if (context.cacheDirectory) stored = loadCache(*context.cacheDirectory);
    std::string dryRunOutput;
    std::optional<std::string> downloads;
    // A stored date later than now, as after the clock was set back, is refused; otherwise its age
    // would be negative and pass the limit.
    if (stored && stored->key == key && context.now >= stored->date &&
        (context.now - stored->date).count() < reuseSeconds) {
        dryRunOutput = stored->output;
        downloads = stored->cachePath;
    } else {
        const ProcessResult result = NoNetwork::run(*context.runner, *brew, {"cleanup", "-n"}, context.home,
                                                    environment, 90, NoNetwork::isLockedDown());
        // A failed run returns before anything is stored, so the next scan asks again. Both output
        // streams are searched, because the text that selects the warning may be in either.
        if (!result.succeeded()) {
            const std::string said = result.output() + result.errorOutput();
            output.warnings.push_back(
                said.find("Downloading Homebrew API data") != std::string::npos
                    ? "Homebrew's dry run needs its package list, which isn't on this Mac, and Mivane doesn't let it "
                      "download anything. Run brew cleanup -n yourself to see what it would remove."
                    : "Homebrew's dry run didn't finish, so its cleanup isn't suggested.");
            return output;
        }
        dryRunOutput = result.output();
        // Stored together with the dry run, so reusing it saves this second question too. Without
        // an answer downloads stays absent, and all entries count toward this item.
        if (auto folder = askTool(*brew, {"--cache"}, context))
            downloads = folder->string();
        if (context.cacheDirectory)
            saveCache({key, context.now, dryRunOutput, downloads}, *context.cacheDirectory);
    }

    const std::vector<Entry> entries = parse(dryRunOutput);
    if (entries.empty()) return output;
    // The closing slash limits the match to what lies inside the folder: ".../Homebrew/" doesn't
    // match ".../Homebrew-old/x".
    const std::string prefix = downloads ? Paths::standardized(*downloads) + "/" : std::string();
    int64_t kept = 0, all = 0, keptCount = 0;
    // all sums every entry, kept only those outside the download cache. With 5 MB in the Cellar
    // and 3 MB in the cache, all is 8 MB, kept is 5 MB, and the note below names the other 3 MB.
    for (const Entry& entry : entries) {
        all = Saturating::add(all, entry.bytes);
        if (!prefix.empty() && entry.path.starts_with(prefix)) continue;
        kept = Saturating::add(kept, entry.bytes);
        ++keptCount;
    }
    SizeReport size;
    size.allocatedBytes = kept;
    size.freeableBytes = kept;
    size.fileCount = keptCount;
    size.complete = true;

    // At most eight entries are named: eleven give eight lines and then "and 3 more".
    const size_t shown = 8;
    std::vector<std::string> notes{"Homebrew's dry run (brew cleanup -n) would remove " +
                                   std::to_string(entries.size()) + (entries.size() == 1 ? " item:" : " items:")};
    for (size_t i = 0; i < entries.size() && i < shown; ++i) {
        std::string line = "\u2022 " + context.policy.display(entries[i].path);
        if (entries[i].bytes > 0) line += " (" + ByteFormat::string(entries[i].bytes) + ")";
        notes.push_back(std::move(line));
    }
    if (entries.size() > shown) notes.push_back("\u2026and " + std::to_string(entries.size() - shown) + " more.");
    if (keptCount < static_cast<int64_t>(entries.size())) {
        int64_t extra = 0;
        // A difference that doesn't fit an int64 becomes the largest value instead of wrapping.
        // Entries without a known size leave extra at 0, and then no note is added.
        if (__builtin_sub_overflow(all, kept, &extra)) extra = std::numeric_limits<int64_t>::max();
        if (extra > 0)
            notes.push_back(ByteFormat::string(extra) +
                            " of it is in Homebrew downloads, so it's counted in that item, not here.");
    }

    // The path goes through shellWord because it becomes part of a command line.
    CleanupItem item(ruleID, "Homebrew: old versions and leftovers", "Homebrew", std::nullopt, Ecosystem::homebrew,
                     Tier::safe, CleanupAction::runYourself(shellWord(brew->native()) + " cleanup"),
                     "Older versions of what you installed with Homebrew, which nothing uses, and old downloads and "
                     "logs.",
                     "brew install name@version reinstalls an old version if you ever need one (needs network).",
                     std::move(notes), std::nullopt, size);
    item.comeback = Comebacks::usual(ruleID);
    output.items.push_back(std::move(item));
    return output;
}

}  // namespace tesset

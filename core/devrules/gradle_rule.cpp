/*
 * Looks in Gradle's user folder and offers up to three fixed folders plus each wrapper
 * distribution whose version isn't the newest one found. candidates() lists the distributions,
 * turns their folder names into versions through version(), and keeps the newest out of the
 * offers. Only when some version is older does it look up what the repositories request, to tell
 * the user which projects would download that version again. Every offer goes through one
 * FolderOffers built for the scan.
 */
#include "core/devrules/gradle_rule.h"

#include "core/devrules/folder_offers.h"
#include "core/devrules/project_requests.h"
#include "core/devrules/tool_folder.h"
#include "core/devrules/version_number.h"
#include "core/foundation/file_system.h"

#include <sys/stat.h>

#include <algorithm>

namespace tesset {

// A path with a trailing slash has an empty filename(), so the name is then taken from its parent
// path. The first seven characters are the length of "gradle-"; a name no longer than that gives
// an empty version. "gradle-8.5-bin" becomes "8.5-bin" and then "8.5".
std::string GradleRule::version(const std::filesystem::path& distribution) {
    std::string name = distribution.filename().empty() ? distribution.parent_path().filename().string()
                                                       : distribution.filename().string();
    name = name.size() > 7 ? name.substr(7) : std::string();
    if (name.ends_with("-all")) name.resize(name.size() - 4);
    if (name.ends_with("-bin")) name.resize(name.size() - 4);
    return name;
}

RuleOutput GradleRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    const auto gradle = absoluteFolder(environment, "GRADLE_USER_HOME").value_or(context.home / ".gradle");
    if (!FileSystem::isFolder(gradle)) return output;
    FolderOffers offers(context);
    offers.offer(output, gradle / "caches",
                 {"gradle.caches", "Gradle caches", Ecosystem::android, Tier::safe,
                  "Downloaded libraries and build caches Gradle shares between projects.",
                  "Gradle downloads and rebuilds them on the next build (needs network). The first build takes "
                  "longer."});

    // distributions and versions are parallel lists: versions[i] belongs to distributions[i], so
    // neither may be filtered or sorted alone.
    std::vector<std::filesystem::path> distributions;
    for (const auto& entry : FileSystem::children(gradle / "wrapper/dists"))
        if (FileSystem::isFolder(entry) && entry.filename().string().starts_with("gradle-")) distributions.push_back(entry);
    std::vector<std::string> versions;
    for (const auto& entry : distributions) versions.push_back(version(entry));
    const std::string newest = VersionNumber::newest(versions).value_or("");
    // Reading the repositories' requests is skipped when no older version would use them.
    const bool anyOlder = std::any_of(versions.begin(), versions.end(), [&](const auto& v) { return v != newest; });
    const auto requests = anyOlder ? ProjectRequests::gradle(context.repos)
                                   : std::map<std::string, std::vector<std::string>>{};
    for (size_t i = 0; i < distributions.size(); ++i) {
        // The comparison is by version, not folder, so gradle-8.5-bin and gradle-8.5-all both stay
        // when 8.5 is the newest.
        if (versions[i] == newest) continue;
        const std::string name = distributions[i].filename().string();
        std::vector<std::string> notes;
        // Requests are looked up by the full folder name, so the bin and all variants of one
        // version are matched separately.
        if (auto it = requests.find(name); it != requests.end()) {
            // Sorts a copy, which gives the note a fixed order. Labels b and a read "Your projects
            // a, b ask"; a single label reads "Your project a asks".
            std::vector<std::string> labels = it->second;
            std::sort(labels.begin(), labels.end());
            std::string joined;
            for (size_t k = 0; k < labels.size(); ++k) joined += (k ? ", " : "") + labels[k];
            const bool one = labels.size() == 1;
            notes.push_back(std::string("Your project") + (one ? "" : "s") + " " + joined + " ask" + (one ? "s" : "") +
                            " for this version (Gradle wrapper); the next build downloads it again.");
        } else if (!context.repos.empty()) {
            // Said only when the scan has repositories; without them there is nothing to base the
            // statement on.
            notes.push_back("None of your projects' Gradle wrappers ask for this version.");
        }
        offers.offer(output, distributions[i],
                     {"gradle.dist",
                      "Gradle " + versions[i] + " (" + (name.ends_with("-all") ? "all" : "bin") + ")",
                      Ecosystem::android, Tier::decision,
                      "An older Gradle version a project's wrapper downloaded. Gradle " + newest + " stays.",
                      "The wrapper downloads it again when a project that uses it builds (needs network).", notes});
    }
    offers.offer(output, gradle / "daemon",
                 {"gradle.daemon", "Gradle daemon logs", Ecosystem::android, Tier::safe,
                  "Logs from Gradle's background build processes.", "Gradle starts new logs on the next build."});
    offers.offer(output, gradle / "jdks",
                 {"gradle.jdks", "Java runtimes Gradle downloaded", Ecosystem::android, Tier::decision,
                  "Java versions Gradle downloaded for builds that asked for them.",
                  "Gradle downloads them again when a build needs them (needs network)."});
    return output;
}

}  // namespace tesset

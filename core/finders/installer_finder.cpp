/*
 * Walks the given folders for disk images, packages, Windows installers, unfinished downloads and
 * zips with an app at their top, and says of each whether it may go. The search sorts files by
 * extension, lists zips with zipinfo, gathers size and dates, then hands each file on to get its
 * suggestion and status text. That last step compares names and versions with the app list given
 * at construction, so with an empty list no disk image, package or zip is suggested.
 */
#include "core/finders/installer_finder.h"

#include "core/finders/personal_files.h"
#include "core/foundation/bulk_walk.h"
#include "core/foundation/command_running.h"
#include "core/foundation/numeric_text.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/text.h"
#include "platform/file_dates.h"
#include "platform/spotlight.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace tesset {

namespace {

constexpr double zipinfoTimeout = 15;
constexpr int64_t smallestZip = 1000000;
constexpr int64_t stillDownloadingSeconds = 3600;
constexpr int64_t forgottenDownloadSeconds = 604800;

// Empty pieces are left out, so "a//b" split on '/' gives "a" and "b". The min turns "not found"
// into the end of the text, which lets the last piece through and then moves start past the end to
// stop the loop.
std::vector<std::string> splitDropEmpty(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// "Foo-2.0.dmg" gives "Foo-2.0": the extra 1 takes the dot away too. A name without an extension
// comes back whole.
std::string stem(const std::filesystem::path& url) {
    const std::string name = Paths::lastComponent(url.string());
    const std::string extension = Paths::extension(name);
    return extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
}

std::optional<std::string> firstVersion(const std::string& text) {
    std::smatch match;
    if (std::regex_search(text, match, InstallerNames::versionPattern())) return match.str(0);
    return std::nullopt;
}

}  // namespace

InstallerFinder::InstallerFinder(std::vector<InstalledApp> apps, std::shared_ptr<const CommandRunning> runner)
    : apps(std::move(apps)), runner(std::move(runner)), spotlight(&platform::systemSpotlight()) {}

const std::map<std::string, InstallerKind>& InstallerFinder::extensions() {
    static const std::map<std::string, InstallerKind> table{
        {"dmg", InstallerKind::diskImage},
        {"pkg", InstallerKind::package},
        {"mpkg", InstallerKind::package},
        {"xip", InstallerKind::xip},
        {"exe", InstallerKind::windowsInstaller},
        {"msi", InstallerKind::windowsInstaller},
        {"crdownload", InstallerKind::unfinishedDownload},
        {"part", InstallerKind::unfinishedDownload},
        {"download", InstallerKind::unfinishedDownload},
    };
    return table;
}

std::vector<InstallerFile> InstallerFinder::find(const std::vector<std::filesystem::path>& roots,
                                                 const ProtectionPolicy& policy, const CancelFlag* cancel,
                                                 Date now) const {
    std::vector<InstallerFile> found;
    std::set<std::string> seen;
    DuplicateReport tally;
    for (const auto& root : roots) {
        for (const auto& url : PersonalFiles::walkIncludingPackages(root, policy, cancel, tally)) {
            // The key is recorded before the kind is known, so a zip reached through a second root
            // is dropped before zipinfo would list it again.
            if (!seen.insert(ProtectionPolicy::key(url)).second) continue;
            const std::string extension = Text::lowercased(Paths::extension(url.string()));
            InstallerKind kind;
            std::optional<std::string> appName;
            // Both branches that go on set kind. Only the zip branch fills appName, and zipinfo
            // isn't run for extensions in the table.
            if (auto known = extensions().find(extension); known != extensions().end()) {
                kind = known->second;
            } else if (extension == "zip" && (appName = zippedAppName(url))) {
                kind = InstallerKind::zippedApp;
            } else {
                continue;
            }
            // A package can be a folder, so packageFacts gets a try when FileFacts::of has
            // nothing. A path with no facts from either is left out.
            std::optional<FileFacts> facts = FileFacts::of(url);
            if (!facts) facts = packageFacts(url);
            if (!facts) continue;
            // A download changed within the hour may still be running.
            if (kind == InstallerKind::unfinishedDownload &&
                facts->modified > static_cast<double>(IsoDate::toUnix(now) - stillDownloadingSeconds))
                continue;
            found.push_back(describe(url, kind, *facts, appName, now));
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const InstallerFile& a, const InstallerFile& b) { return a.facts.size > b.facts.size; });
    return found;
}

std::optional<std::string> InstallerFinder::zippedAppName(const std::filesystem::path& url) const {
    const auto facts = FileFacts::of(url);
    // These checks must come before zipinfo starts, since listing a zip reads it. Without a runner
    // no zip counts as an installer.
    if (!facts || facts->size < smallestZip || facts->isDataless || !runner) return std::nullopt;
    // An absolute path can't be read as an option.
    const std::string path = std::filesystem::absolute(url).string();
    // With -1, zipinfo prints bare entry names, one to a line, which the loop below relies on. A
    // run that doesn't succeed leaves the zip out of the results.
    const ProcessResult result = runner->run("/usr/bin/zipinfo", {"-1", path}, zipinfoTimeout);
    if (!result.succeeded()) return std::nullopt;
    for (const std::string& line : splitDropEmpty(result.output(), '\n')) {
        const auto pieces = splitDropEmpty(line, '/');
        const std::string first = pieces.empty() ? std::string() : pieces.front();
        // "Foo.app/Contents/Info.plist" starts with "Foo.app" and gives "Foo";
        // "docs/Foo.app/Contents" starts with "docs" and is passed over. The slash test keeps out
        // a plain file that is merely named "Foo.app".
        if (Text::endsWith(first, ".app") && line.find('/') != std::string::npos)
            return first.substr(0, first.size() - 4);
    }
    return std::nullopt;
}

std::optional<FileFacts> InstallerFinder::packageFacts(const std::filesystem::path& url) {
    struct stat st {};
    // lstat doesn't follow links, so a link to a package folder gets no facts here and its
    // target's tree isn't measured.
    if (::lstat(url.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    FileFacts facts;
    facts.url = url;
    if (const auto dates = platform::fileDates(url)) {
        facts.created = dates->created;
        facts.added = dates->added;
    }
    BulkWalk walk;
    walk.clonesAware = true;
    facts.size = walk.run(url).allocatedBytes;
    facts.device = static_cast<int32_t>(st.st_dev);
    facts.inode = static_cast<uint64_t>(st.st_ino);
    facts.modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    facts.isDataless = false;
    return facts;
}

InstallerFile InstallerFinder::describe(const std::filesystem::path& url, InstallerKind kind, const FileFacts& facts,
                                        const std::optional<std::string>& appNameInside, Date now) const {
    InstallerFile file;
    file.url = url;
    file.kind = kind;
    file.facts = facts;
    const std::string name = stem(url);
    file.lastOpened = spotlight ? lastOpened(url, *spotlight) : std::nullopt;
    const std::optional<std::string> version = firstVersion(name);

    // Unfinished downloads and Windows installers return before app matching, so their
    // installedApp stays absent. A download changed two hours ago gets past find but isn't
    // suggested; one unchanged for 604,800 seconds, which is seven days, is.
    if (kind == InstallerKind::unfinishedDownload) {
        file.suggested = static_cast<double>(IsoDate::toUnix(now)) - facts.modified >= forgottenDownloadSeconds;
        file.status =
            "A download that never finished. It can't be opened like this; download it again if you still want it.";
        return file;
    }
    file.installerVersion = version;
    if (kind == InstallerKind::windowsInstaller) {
        file.suggested = false;
        file.status =
            "A Windows installer. It can't run on macOS itself; keep it if you use Windows in a virtual machine.";
        return file;
    }
    // The app's name inside a zip wins over the file's own name, so "archive.zip" holding
    // "Foo.app" is matched as "Foo".
    const std::string key = InstallerNames::normalize(appNameInside.value_or(name));
    file.installedApp = InstallerNames::match(key, apps);
    if (!file.installedApp) {
        file.suggested = false;
        file.status = "No matching app is installed. Keep it if you still plan to install it.";
        return file;
    }
    const InstalledApp& app = *file.installedApp;
    const std::string label = app.version ? app.name + " " + *app.version : app.name;
    // The installer's version comes from its file name. With 2.0 there and 3.0 installed, order is
    // negative and the file is suggested; with 4.0 there it is kept, as it may be an update still
    // to be installed.
    if (app.version && version) {
        const int order = NumericText::compare(*version, *app.version);
        if (order < 0) {
            file.suggested = true;
            file.status = label + " is installed, newer than this installer (" + *version + ").";
        } else if (order == 0) {
            file.suggested = true;
            file.status = label + " is installed, the same version as this installer.";
        } else {
            file.suggested = false;
            file.status = label + " is installed, but this installer (" + *version +
                          ") is newer. You may not have installed it yet.";
        }
        return file;
    }
    // At least one side has no version, so the name match alone decides.
    file.suggested = true;
    file.status = label + " is installed.";
    return file;
}

std::optional<Date> InstallerFinder::lastOpened(const std::filesystem::path& url) {
    return lastOpened(url, platform::systemSpotlight());
}

std::optional<Date> InstallerFinder::lastOpened(const std::filesystem::path& url, const platform::Spotlight& spotlight) {
    const auto item = spotlight.item(url);
    if (!item || !item->lastUsed) return std::nullopt;
    if (!item->created) return item->lastUsed;
    // The smaller date is taken from the larger, so a use shortly before creation counts as
    // arrival too. Created at 12:00:00 and used at 12:00:59 gives no date; used at 12:01:00 is
    // kept. Without a creation date there is nothing to compare, and the use stands.
    const auto apart = *item->lastUsed > *item->created ? *item->lastUsed - *item->created
                                                        : *item->created - *item->lastUsed;
    if (apart < std::chrono::seconds(60)) return std::nullopt;
    return item->lastUsed;
}

}  // namespace tesset

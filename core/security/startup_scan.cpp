/*
 * Reads the launchd property lists in the startup folders and turns them into judged startup
 * items. A scan first asks launchctl which labels are disabled and which are running, then walks
 * the folders in order. Each file goes through link, readability and format checks before
 * StartupAnalysis works out what it runs and the signer check is consulted. A file that fails one
 * of those checks usually still yields an item that says why, so it doesn't vanish from the list.
 * The protection policy is asked about a path before the signer or the file probe gets it.
 */
#include "core/security/startup_scan.h"

#include "core/foundation/decimal_integer.h"
#include "core/foundation/enum_table.h"
#include "core/foundation/file_system.h"
#include "core/foundation/text.h"
#include "core/security/startup_analysis.h"
#include "platform/bounded_file.h"
#include "platform/property_list.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset {

namespace fs = std::filesystem;
using platform::PropertyList;

namespace {
using Place = StartupItem::Place;
// toString and parseStartupPlace share the middle column, so text from one reads back through the
// other. The last column is what the user sees.
constexpr auto places = enumTable<Place>({{Place::yourAgents, "yourAgents", "Starts when you log in"},
                                          {Place::allUsersAgents, "allUsersAgents", "Starts when anyone logs in"},
                                          {Place::systemDaemons, "systemDaemons", "Starts with the Mac, as the system"}});
}  // namespace

std::string toString(StartupItem::Place place) { return places.raw(place); }
std::optional<StartupItem::Place> parseStartupPlace(std::string_view raw) { return places.parse(raw); }
std::string title(StartupItem::Place place) { return places.title(place); }

ProtectionPolicy defaultSecurityPolicy(const fs::path& home) {
    return ProtectionPolicy(home, {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes());
}

// The parameters hide the members of the same name, so the initializers read the parameters. That
// is why home is copied rather than moved: the default roots and the default policy still need it
// afterwards.
StartupScan::StartupScan(fs::path home, std::shared_ptr<const CommandRunning> runner, SignerCheck signer,
                         std::optional<std::vector<std::pair<StartupItem::Place, fs::path>>> roots,
                         std::optional<ProtectionPolicy> policy)
    : home(home),
      roots(roots ? std::move(*roots)
                  : std::vector<std::pair<StartupItem::Place, fs::path>>{
                        {StartupItem::Place::yourAgents, home / "Library" / "LaunchAgents"},
                        {StartupItem::Place::allUsersAgents, "/Library/LaunchAgents"},
                        {StartupItem::Place::systemDaemons, "/Library/LaunchDaemons"}}),
      runner(std::move(runner)),
      signer(std::move(signer)),
      policy(policy ? std::move(*policy) : defaultSecurityPolicy(home)),
      userID(::getuid()) {}

namespace {

// Drops empty lines and keeps a last line that has no newline: "a\n\nb" gives "a" and "b".
std::vector<std::string> lines(const std::string& output) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        if (end > start) out.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Strips any of the given characters from both ends, in any mix; text made of nothing else becomes
// empty.
std::string trimmed(std::string_view text, std::string_view characters) {
    size_t begin = text.find_first_not_of(characters);
    if (begin == std::string_view::npos) return "";
    size_t end = text.find_last_not_of(characters);
    return std::string(text.substr(begin, end - begin + 1));
}

// A value of another type gives the same answer as a missing key, so callers choose the default
// for both at once.
std::optional<bool> boolean(const PropertyList::Dictionary& d, const std::string& key) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    if (const auto* value = std::get_if<bool>(&it->second.value)) return *value;
    return std::nullopt;
}

// Removes only the last extension: "com.example.agent.plist" gives "com.example.agent".
std::string fileNameLabel(const fs::path& url) { return url.stem().string(); }

}  // namespace

// Reads lines such as "com.example.agent" => disabled, with the label in quotes. Both "disabled"
// and "true" mean off; any other value is stored as false. If a label comes twice, the later line
// wins.
std::map<std::string, bool> StartupScan::disabledLabels(const std::string& output) {
    std::map<std::string, bool> map;
    for (const auto& line : lines(output)) {
        size_t arrow = line.find("=>");
        // Headings and braces have no arrow and are skipped. A line with a second arrow is skipped
        // too, since it's unclear where its label ends.
        if (arrow == std::string::npos || line.find("=>", arrow + 2) != std::string::npos) continue;
        // Blanks go first and quotes second: the quotes sit inside the indentation, so the other
        // order would leave them on.
        std::string key = trimmed(trimmed(line.substr(0, arrow), " \t"), "\"");
        std::string value = trimmed(line.substr(arrow + 2), " \t");
        map[key] = value == "disabled" || value == "true";
    }
    return map;
}

std::set<std::string> StartupScan::runningLabels(const std::string& output) {
    std::set<std::string> running;
    auto all = lines(output);
    // Starts at 1 to skip the column titles; empty output simply gives no labels.
    for (size_t i = 1; i < all.size(); ++i) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t tab = all[i].find('\t', start);
            // Empty fields are kept, so the label stays at index 2 even when an earlier column is
            // blank.
            fields.push_back(all[i].substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (fields.size() < 3 || fields[0].empty() || !DecimalInteger::parse(fields[0])) continue;
        running.insert(fields[2]);
    }
    return running;
}

std::vector<StartupItem> StartupScan::scan(const std::map<std::string, Date>& removed) const {
    // A command that doesn't succeed yields empty text, which parses to no labels. The scan then
    // goes on with nothing marked as disabled or running by launchctl, instead of stopping.
    auto ask = [&](std::vector<std::string> arguments) {
        ProcessResult result = runner->run(launchctl, arguments, launchctlTimeout);
        return result.succeeded() ? result.output() : std::string();
    };
    const auto userDisabled = disabledLabels(ask({"print-disabled", "gui/" + std::to_string(userID)}));
    const auto systemDisabled = disabledLabels(ask({"print-disabled", "system"}));
    const auto running = runningLabels(ask({"list"}));

    std::vector<StartupItem> items;
    std::map<std::string, Signer> signerCache;

    // Answers are cached for this scan, so several property lists that name the same program cost
    // one signature check. The order matters: a private path must be caught before the signer is
    // called, because the signer works on the file itself.
    auto judgedSigner = [&](const std::optional<std::string>& program) -> Signer {
        if (!program) return Signer::missing();
        if (auto it = signerCache.find(*program); it != signerCache.end()) return it->second;
        Signer found;
        if (!Text::startsWith(*program, "/")) {
            // Not found on the search path: judged as written, never against our own working folder.
            found = Signer::missing();
        } else if (auto area = policy.privateFolder(*program)) {
            found = Signer::privateFolder(*area);
        } else {
            found = signer(*program);
        }
        signerCache.emplace(*program, found);
        return found;
    };

    for (const auto& [place, folder] : roots) {
        // Agents for all users are also loaded into the user's own gui domain, so only daemons are
        // looked up in the system list.
        const auto& disabled = place == StartupItem::Place::systemDaemons ? systemDisabled : userDisabled;
        auto disabledByLaunchd = [&](const std::string& label) {
            auto it = disabled.find(label);
            return it != disabled.end() && it->second;
        };
        for (const auto& url : FileSystem::children(folder)) {
            if (url.extension() != ".plist") continue;
            StartupItem item;
            item.plist = url;
            item.place = place;
            // A provisional label, so that the early exits below have one; the file's own Label
            // replaces it once the file has been read.
            item.label = fileNameLabel(url);
            // The path was turned off earlier and not put back through the app, yet a file is
            // there again.
            if (auto it = removed.find(url.string()); it != removed.end()) item.cameBackAfter = it->second;

            auto status = FileSystem::status(url);
            // Covers an entry deleted between the listing and this check.
            if (!status) continue;
            fs::path readPath = url;
            if (S_ISLNK(status->st_mode)) {
                std::error_code error;
                fs::path destination = fs::read_symlink(url, error);
                if (!error) {
                    // A relative link counts from the folder that holds it: "../x/a.plist" in
                    // /Library/LaunchAgents is looked up as /Library/LaunchAgents/../x/a.plist.
                    // The policy check comes before realpath and stat follow the link.
                    fs::path target = destination.is_absolute() ? destination : folder / destination;
                    if (auto area = policy.privateFolder(target)) {
                        item.signer = Signer::privateFolder(*area);
                        item.assessment = Assessment::worthALook(
                            {"Its settings file is a link to a file in " + *area +
                             ". Mivane never opens files there, so what it runs wasn't checked."});
                        items.push_back(std::move(item));
                        continue;
                    }
                }
                char resolved[PATH_MAX];
                struct stat target {};
                // realpath follows the whole chain, and the link is accepted only if it ends at an
                // existing regular file.
                if (::realpath(url.c_str(), resolved) && ::stat(resolved, &target) == 0 && S_ISREG(target.st_mode)) {
                    // Only the reading moves to the target; item.plist keeps the link's path, so
                    // turning the item off acts on the link in the startup folder.
                    readPath = resolved;
                } else {
                    fs::path again = fs::read_symlink(url, error);
                    std::string shown = error ? url.string() : again.string();
                    item.signer = Signer::missing();
                    item.assessment = Assessment::worthALook(
                        {"Its settings file is a link to " + shown +
                         ", which isn't there any more, so it does nothing. Usually left behind by an app you removed."});
                    items.push_back(std::move(item));
                    continue;
                }
            } else if (!S_ISREG(status->st_mode)) {
                continue;
            }

            auto bytes = platform::BoundedFile::read(readPath);
            if (!bytes) {
                item.signer = Signer::unreadable();
                item.assessment =
                    Assessment::notChecked("Only an administrator can read its settings, so what it runs wasn't checked.");
                // Assumed, because the keys that would tell can't be read. The two states below
                // still come from launchctl, looked up by file name.
                item.startsAutomatically = true;
                item.isDisabled = disabledByLaunchd(item.label);
                item.isRunning = running.contains(item.label);
                items.push_back(std::move(item));
                continue;
            }
            auto plist = PropertyList::parse(*bytes);
            const PropertyList::Dictionary* d = plist ? plist->dictionary() : nullptr;
            // Also catches a property list that parses but has something other than a dictionary
            // at its root. The pointer refers into plist, which must outlive every use of it.
            if (!d) {
                item.signer = Signer::missing();
                item.assessment =
                    Assessment::worthALook({"Its settings file isn't a valid property list, so launchd can't use it."});
                items.push_back(std::move(item));
                continue;
            }

            // Must come before the launchctl lookups below: launchd knows a job by its Label,
            // which can differ from the file name. A Label that isn't a string leaves the file
            // name in place.
            if (auto it = d->find("Label"); it != d->end() && it->second.string()) item.label = *it->second.string();
            auto command = StartupAnalysis::command(*d, home, probe);
            item.program = command.program;
            item.arguments = command.arguments;
            item.script = command.script;
            item.inlineCommand = command.inlineCommand;
            // The open tool only launches something else, so the app it opens is judged in its
            // place. If no app is found, the judgement falls back to open itself.
            if (item.program && fs::path(*item.program).filename() == "open") {
                item.opens = StartupAnalysis::openedApp(item.arguments, probe);
            }
            const std::optional<std::string> judged = item.opens ? item.opens : item.program;
            item.signer = judgedSigner(judged);
            // The order of the test matters: judged may be empty, and it is only read after
            // judgedSigner has reported unsigned code, which it doesn't do without a program.
            bool script = item.signer.kind == Signer::Kind::unsignedCode && StartupAnalysis::isScript(*judged);

            auto scriptState = StartupAnalysis::ScriptState::present();
            if (item.script) {
                // Asked before the probe, so the probe isn't sent to look at a path in a private
                // folder.
                if (auto area = policy.privateFolder(*item.script)) {
                    scriptState = StartupAnalysis::ScriptState::inPrivateFolder(*area);
                } else if (!probe.hasStatus(*item.script)) {
                    scriptState = StartupAnalysis::ScriptState::missing();
                }
            }

            bool keepAlive = false;
            if (auto it = d->find("KeepAlive"); it != d->end()) {
                const auto* value = std::get_if<bool>(&it->second.value);
                // KeepAlive may also be a dictionary of conditions; anything but a plain boolean
                // counts as true, so such a job is listed as starting automatically even without
                // RunAtLoad.
                keepAlive = value ? *value : true;
            }
            item.startsAutomatically = keepAlive || boolean(*d, "RunAtLoad").value_or(false);
            // Either source is enough: launchd's own list or the Disabled key in the file.
            item.isDisabled = disabledByLaunchd(item.label) || boolean(*d, "Disabled").value_or(false);
            item.isRunning = running.contains(item.label);
            // The values are matched by position. script and d->empty() are both plain booleans,
            // so swapping them would go unnoticed by the compiler.
            item.assessment = StartupAnalysis::assess({judged, item.script, item.inlineCommand, item.signer, home, script,
                                                       d->empty(), command.interpreter, scriptState});
            items.push_back(std::move(item));
        }
    }
    return items;
}

}  // namespace tesset

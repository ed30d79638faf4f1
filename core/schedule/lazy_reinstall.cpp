/*
 * Finds projects that are in use again after a run moved their installed packages away, and
 * prepares the offer to install them again. Receipts become pending moves, `back` keeps those with
 * a sign of use that the user hasn't turned down, and `notifications` words them and notes the
 * time in the state. When an offer is taken up, `terminalScript` writes a zsh script whose exit
 * code ends up in a status file. The state is a small JSON file that `ReinstallStore` reads and
 * merges on saving; `notifications` changes it in memory only, so the caller has to save it
 * afterwards.
 */
#include "core/schedule/lazy_reinstall.h"

#include "core/foundation/display_texts.h"
#include "core/foundation/executables.h"
#include "core/foundation/file_system.h"
#include "core/foundation/json_io.h"
#include "core/foundation/state_file.h"
#include "core/foundation/paths.h"
#include "core/foundation/size_cache.h"
// The Node versions nvm and fnm installed hold the npm a reinstall step names.
#include "core/devrules/node_installs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset {

namespace {

std::string lastComponent(const std::string& path) {
    return std::filesystem::path(Paths::plainPath(path)).filename().string();
}

// Compares text, not the disk. The slash test keeps "/a/app2" out of "/a/app" while "/a/app/src"
// is in. `base` must not end in a slash, and an empty one contains nothing.
bool within(const std::string& directory, const std::string& base) {
    return !base.empty() && (directory == base || (directory.size() > base.size() && directory.compare(0, base.size(), base) == 0 &&
                                                   directory[base.size()] == '/'));
}

// Keeps what stands before the first separator: "node_modules · web" becomes "node_modules". The
// spaces belong to the separator, so a bare dot inside a name doesn't cut it.
std::string shortTitle(const std::string& title) {
    const auto cut = title.find(" \u00b7 ");
    return cut == std::string::npos ? title : title.substr(0, cut);
}

}  // namespace

// The time of the move is part of the key, so turning down one offer doesn't silence a later move
// of the same folder.
std::string ReinstallState::key(const LazyReinstall::Pending& pending) {
    return pending.step.folder + "@" + std::to_string(IsoDate::toUnix(pending.movedAt));
}

namespace LazyReinstall {

std::string Pending::projectName() const { return lastComponent(step.repository ? *step.repository : step.folder); }

std::vector<Pending> pending(const std::vector<RunReceipt>& receipts, Date now, double withinDays) {
    std::map<std::string, Pending> byFolder;
    for (const auto& receipt : receipts) {
        if (receipt.kind == RunKind::dryRun) continue;
        // The limit is exclusive: with 7 days, a receipt exactly 604,800 seconds old is already
        // out. One dated after `now` has a negative age and passes.
        if (!(static_cast<double>((now - receipt.finishedAt).count()) < withinDays * 86'400)) continue;
        for (const auto& outcome : receipt.moved()) {
            // Something at the original path again means there is nothing left to reinstall.
            if (!outcome.reinstall || FileSystem::hasEntry(outcome.originalPath)) continue;
            const auto& folder = outcome.reinstall->folder;
            auto it = byFolder.find(folder);
            // Receipts may come in any order; the newest move of a folder wins, and on equal times
            // the one met first stays.
            if (it != byFolder.end() && it->second.movedAt >= receipt.finishedAt) continue;
            byFolder.insert_or_assign(folder, Pending{outcome.title, receipt.finishedAt, *outcome.reinstall,
                                                      outcome.originalPath});
        }
    }
    std::vector<Pending> out;
    for (auto& [folder, p] : byFolder) out.push_back(std::move(p));  // folder order first
    // All moves of one receipt share its finish time, so ties are common; the stable sort leaves
    // them in folder order.
    std::stable_sort(out.begin(), out.end(), [](const Pending& a, const Pending& b) { return a.movedAt > b.movedAt; });
    return out;
}

std::optional<std::string> backReason(const Pending& pending, const std::optional<GitClient>& git,
                                      const std::vector<std::string>& workingDirectories, const Calendar& calendar) {
    const std::string path = pending.step.repository ? *pending.step.repository : pending.step.folder;
    const std::string canonical = SizeCache::canonicalPath(path);
    // A program may report its working directory in either spelling, so both the canonical path
    // and the path as written are tried.
    for (const auto& directory : workingDirectories)
        if (within(directory, canonical) || within(directory, path)) return "A program is working in it now.";
    // Git is asked only when no program works in the project. The commit must be strictly later
    // than the move; without a client or a commit date there is no reason to offer.
    if (git) {
        if (auto last = git->lastCommitDate(path); last && *last > pending.movedAt)
            return "It has a commit from " + calendar.abbreviatedDate(*last) + ", after Mivane moved it.";
    }
    return std::nullopt;
}

std::vector<Back> back(const std::vector<Pending>& pendings, const ReinstallState& state,
                       const std::optional<GitClient>& git, const std::vector<std::string>& workingDirectories,
                       const Calendar& calendar) {
    std::vector<Back> out;
    for (const auto& p : pendings) {
        // Tested before `backReason`, so an offer already turned down costs no git call.
        if (state.dismissed.count(ReinstallState::key(p))) continue;
        if (auto reason = backReason(p, git, workingDirectories, calendar)) out.emplace_back(p, *reason);
    }
    return out;
}

std::vector<TessetNotification> notifications(const std::vector<Back>& back, ReinstallState& state, Date now,
                                              const Calendar& calendar) {
    std::vector<TessetNotification> out;
    for (const auto& [p, reason] : back) {
        auto last = state.notified.find(p.step.folder);
        // Compares calendar days, not 24 hours: a notice at 23:50 allows another at 00:10. The
        // entry is per folder, so a second move of the same folder on that day stays quiet too.
        if (last != state.notified.end() && calendar.startOfDay(last->second) == calendar.startOfDay(now)) continue;
        state.notified[p.step.folder] = now;
        TessetNotification n;
        n.id = "reinstall-" + p.step.folder;
        n.title = "Back to " + DisplayTexts::shown(p.projectName()) + "?";
        n.subtitle = "Its " + shortTitle(p.title) + " went to the Trash on " + calendar.abbreviatedDate(p.movedAt);
        n.body = "Open Mivane to install it again in Terminal (" + p.step.display() + ").";
        n.kind = TessetNotification::Kind::reinstall;
        out.push_back(std::move(n));
    }
    return out;
}

// A single quote can't be escaped inside single quotes, so each one closes the word, adds \' and
// opens it again: it's becomes 'it'\''s'. Empty text gives '', which is still one argument.
std::string shellQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

Script terminalScript(const ReinstallStep& step, const std::filesystem::path& home,
                      const std::filesystem::path& statusFile) {
    const std::string folder = Paths::plainPath(step.folder);
    struct stat st {};
    // `lstat` doesn't follow links, so a symbolic link in the folder's place is refused like a
    // missing folder.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {std::nullopt, folder + " isn't there any more."};

    const auto userFolders = Executables::userToolDirectories(home, NodeInstalls::binDirectories);
    std::vector<std::string> toolFolders, lines;
    bool earlierStep = false;
    for (const auto& arguments : step.steps) {
        if (arguments.empty()) continue;
        const std::string& tool = arguments.front();
        std::optional<std::filesystem::path> resolved;
        bool madeByEarlierStep = false;
        if (tool.find('/') != std::string::npos) {
            // An absolute tool path replaces the folder in this join, and a relative one is taken
            // from it. Normalising comes before the `within` test because "env/../../x" would
            // otherwise look as if it lay inside.
            const auto path = (std::filesystem::path(folder) / tool).lexically_normal();
            resolved = path;
            // A tool inside the project that an earlier step makes (python3 -m venv env, then
            // env/bin/pip) need not exist yet; it must stay inside the project folder.
            const bool inside = within(path.string(), folder);
            // Only a path that doesn't exist yet is excused; a tool already there must pass the
            // checks below, and so must the tool of the first step.
            if (earlierStep && inside && !FileSystem::hasEntry(path.string())) madeByEarlierStep = true;
        } else {
            resolved = Executables::find(tool, userFolders, std::nullopt);
        }
        // One tool that can't be run means no script at all, so the user isn't left with half the
        // steps done. Tools are resolved now and written as full paths, so the lookup doesn't
        // depend on Terminal's own PATH.
        if (!resolved || (!madeByEarlierStep && ::access(resolved->c_str(), X_OK) != 0) ||
            (!madeByEarlierStep && !Executables::isExecutableFile(*resolved)))
            return {std::nullopt, tool + " wasn't found, so " + step.display() + " can't run."};
        toolFolders.push_back(resolved->parent_path().string());
        std::string line = shellQuoted(resolved->string());
        for (size_t i = 1; i < arguments.size(); ++i) line += " " + shellQuoted(arguments[i]);
        lines.push_back(std::move(line));
        earlierStep = true;
    }
    if (lines.empty()) return {std::nullopt, "There's nothing to run."};

    std::vector<std::string> pathFolders;
    auto add = [&](const std::string& f) {
        // Keeps the first place of a folder and drops repeats, so the order of the three loops
        // below is the order of preference.
        if (std::find(pathFolders.begin(), pathFolders.end(), f) == pathFolders.end()) pathFolders.push_back(f);
    };
    // The tools' own folders lead, so a program they start by name, such as the node that npm runs
    // on, is first looked for beside them.
    for (const auto& f : toolFolders) add(f);
    for (const auto& f : userFolders) add(f);
    for (const char* f : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin"}) add(f);
    std::string pathText;
    for (const auto& f : pathFolders) pathText += (pathText.empty() ? "" : ":") + f;

    std::string s;
    s += "#!/bin/zsh\n";
    s += "# Made by Mivane: installs again what a project needs, after Mivane moved it to the Trash.\n";
    s += "# It runs here in Terminal because installing downloads packages, and Mivane itself never uses the network.\n";
    s += "status_file=" + shellQuoted(statusFile.string()) + "\n";
    // Every planned way out goes through `finish`, so the status file gets the same code the
    // script exits with.
    s += "finish() { print -r -- $1 > \"$status_file\"; exit $1; }\n";
    // 129 is 128 + 1, the usual code for a hangup, as when the window is closed; an interrupt or a
    // termination reports the same number.
    s += "trap 'finish 129' HUP INT TERM\n";
    // The steps rely on the project being the current folder, so a failed `cd` ends the script
    // with 1 before any of them runs.
    s += "cd -- " + shellQuoted(folder) + " || finish 1\n";
    s += "export PATH=" + shellQuoted(pathText) + "\n";
    // The whole message is one quoted word, and `-r` prints backslashes as they are, so odd
    // characters in a folder name are shown and not interpreted.
    s += "print -r -- " + shellQuoted("Mivane: reinstalling in " + lastComponent(folder) + " with " + step.display()) + "\n";
    s += "print\n";
    // Joined with &&, so a failed step stops the ones after it. Two steps give "first && \" and an
    // indented "second" on the next line.
    for (size_t i = 0; i < lines.size(); ++i)
        s += (i ? "  " : "") + lines[i] + (i + 1 < lines.size() ? " && \\\n" : "\n");
    // Has to follow the chain directly, because the next `print` would overwrite `$?`. After a
    // failure it holds the code of the step that failed.
    s += "code=$?\n";
    s += "print\n";
    s += "if (( code == 0 )); then print -r -- 'Done. You can close this window.'; else print -r -- \"It stopped (exit "
         "code $code). The lines above say why.\"; fi\n";
    s += "finish $code\n";
    return {s, std::nullopt};
}

}  // namespace LazyReinstall

nlohmann::json toJson(const ReinstallState& state) {
    nlohmann::json notified = nlohmann::json::object();
    for (const auto& [folder, when] : state.notified) notified[folder] = IsoDate::format(when);
    return nlohmann::json{{"dismissed", state.dismissed}, {"notified", notified}};
}

ReinstallState reinstallStateFromJson(const nlohmann::json& j) {
    ReinstallState state;
    if (!j.is_object()) return state;
    if (auto it = j.find("dismissed"); it != j.end() && it->is_array()) {
        // Gathered aside and taken over only if every entry is a string: ["a", 1] leaves
        // `dismissed` empty instead of half read, and `notified` is still read.
        std::set<std::string> keys;
        bool ok = true;
        for (const auto& key : *it) {
            if (!key.is_string()) {
                ok = false;
                break;
            }
            keys.insert(key.get<std::string>());
        }
        if (ok) state.dismissed = std::move(keys);
    }
    if (auto it = j.find("notified"); it != j.end() && it->is_object()) {
        std::map<std::string, Date> notified;
        bool ok = true;
        for (auto member = it->begin(); member != it->end(); ++member) {
            std::optional<Date> when;
            if (member->is_string()) when = IsoDate::parse(member->get_ref<const std::string&>());
            // Covers both a value that isn't text and a date that doesn't parse; either one
            // discards the whole `notified` map.
            if (!when) {
                ok = false;
                break;
            }
            notified[member.key()] = *when;
        }
        if (ok) state.notified = std::move(notified);
    }
    return state;
}

ReinstallState ReinstallStore::loadChecked() const {
    const auto j = StateFile::readJson(file(), JsonIO::smallFileLimit);
    if (j)
        if (auto state = StateFile::decoded(file(), [&] { return std::optional(reinstallStateFromJson(*j)); })) return std::move(*state);
    return ReinstallState();
}

ReinstallState ReinstallStore::load() const {
    try {
        return loadChecked();
    } catch (const std::exception&) {
        return ReinstallState();
    }
}

bool ReinstallStore::save(const ReinstallState& state) const {
    try {
        ReinstallState merged = state;
        // Uses `loadChecked` and not `load`: a file that can't be read throws here, so the save
        // answers false and leaves the file as it was.
        const auto onDisk = loadChecked();
        // With {a} in memory and {b} on disk, {a, b} is written. `notified` isn't merged; the
        // caller's map replaces the one in the file.
        merged.dismissed.insert(onDisk.dismissed.begin(), onDisk.dismissed.end());
        // A failure here is passed over because the write below decides: if the folder really
        // can't be used, that throws and the answer is false.
        try {
            JsonIO::createFolder(directory);
        } catch (const std::exception&) {
        }
        JsonIO::writeAtomically(file(), JsonIO::encode(toJson(merged)));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tesset

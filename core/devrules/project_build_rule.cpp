/*
 * Turns build output and tool-made environments found in repositories into cleanup items, with
 * wording, a tier and, where one is known, a reinstall step. The constructor settles which
 * DerivedData folder names count, and candidates hands that set to the folder search. For a
 * repository that has artifacts, candidates reads the project's activity once, then takes each
 * artifact through git's ignore status, grading and textsFor. The branches for Pods and Python
 * environments may then add notes and override the tier before the item is built. An artifact that
 * must be left alone becomes a warning instead of an item.
 */
#include "core/devrules/project_build_rule.h"

#include "core/devrules/project_activity.h"
#include "core/devrules/project_artifacts.h"
#include "core/devrules/project_folders.h"
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"

namespace tesset {

namespace {

// textsFor fills these by position. The first three are all strings, so swapping two of them here
// would still compile and show the wrong text; change the returns there together with this order.
struct Texts {
    std::string title;
    std::string lose;
    std::string back;
    Ecosystem ecosystem;
    Comeback comeback;
};

// `name` is the artifact's own folder name, while `project` is the title form that candidates may
// already have widened to "shop/ios". `projectShown` is the holder's display path, needed just for
// Pods because pod install has to run in that folder.
Texts textsFor(ProjectArtifact::Kind kind, const std::string& name, const std::string& project,
               const std::string& projectShown) {
    using Kind = ProjectArtifact::Kind;
    switch (kind) {
        // Three wordings share this kind. A name that is neither .gradle nor build falls through
        // to the text for native build files.
        case Kind::gradleOutput:
            return {"Gradle " + name + " \u00b7 " + project,
                    name == ".gradle"  ? "Gradle's caches for this project."
                    : name == "build" ? "Build outputs Gradle made for this project."
                                      : "Native (C and C++) build files for this project.",
                    "Gradle makes it again on the next build. The first build takes longer.", Ecosystem::android,
                    Comeback::rebuild};
        case Kind::pods:
            return {"Pods \u00b7 " + project,
                    "The CocoaPods libraries installed for this project. It won't build until you reinstall them.",
                    "Run pod install in " + projectShown + " (needs network).", Ecosystem::cocoapods,
                    Comeback::reinstall};
        // The way back is empty because it depends on which lock or requirements file is near the
        // environment. candidates fills it in both outcomes of its search, so a new caller of
        // textsFor would have to do the same.
        case Kind::pythonEnvironment:
            return {name + " \u00b7 " + project, "This project's Python environment and the packages installed in it.",
                    "", Ecosystem::python, Comeback::reinstall};
        case Kind::tox:
            return {".tox \u00b7 " + project, "Test environments tox made for this project.",
                    "tox makes them again on its next run (needs network).", Ecosystem::python, Comeback::reinstall};
        case Kind::cargoTarget:
            return {"Cargo target \u00b7 " + project,
                    "What Cargo built for this project: compiled crates, binaries and incremental build data.",
                    "cargo build makes it again. The first build compiles every dependency again.", Ecosystem::rust,
                    Comeback::rebuild};
        case Kind::mavenTarget:
            return {"Maven target \u00b7 " + project,
                    "What Maven built for this project: compiled classes, test reports and packages.",
                    "mvn package (or the next build) makes it again.", Ecosystem::java, Comeback::rebuild};
        case Kind::dartOutput:
            if (name == ".dart_tool")
                return {name + " \u00b7 " + project, "Dart's tool cache for this project, including resolved packages.",
                        "flutter pub get (or the next build) makes it again (needs network the first time).",
                        Ecosystem::flutter, Comeback::rebuild};
            return {name + " \u00b7 " + project, "What Flutter built for this project (apps, intermediate files).",
                    "The next flutter build makes it again.", Ecosystem::flutter, Comeback::rebuild};
        case Kind::unityCache:
            // Library holds the imported assets, so it alone carries the warning about a long
            // re-import. Any other folder of this kind is worded as temporary files.
            if (name == "Library")
                return {"Unity " + name + " \u00b7 " + project, "Unity's imported assets and caches for this project.",
                        "Unity re-imports every asset the next time the project opens, which can take a long time.",
                        Ecosystem::unity, Comeback::rebuild};
            return {"Unity " + name + " \u00b7 " + project, "Temporary files Unity made for this project.",
                    "Unity makes it again when the project opens.", Ecosystem::unity, Comeback::rebuild};
        case Kind::xcodeDerivedData:
            return {"DerivedData \u00b7 " + project, "Build products and the index Xcode keeps for this project.",
                    "Xcode rebuilds it the next time you build. The first build and indexing take longer.",
                    Ecosystem::xcode, Comeback::rebuild};
        case Kind::swiftPMBuild:
            return {"Swift build \u00b7 " + project,
                    "What Swift Package Manager built for this package, and the dependencies it checked out.",
                    "swift build makes it again (dependencies are fetched again, needs network).", Ecosystem::xcode,
                    Comeback::rebuild};
    }
    // Reached only when the kind matches no case above. The item would then have an empty title
    // and texts, so a new kind needs its own case.
    return {};
}

}  // namespace

// Entries must be lower case, because candidates lowercases the folder name before looking it up.
// A folder called iOS therefore matches "ios".
const std::set<std::string>& ProjectBuildRule::genericNames() {
    static const std::set<std::string> names{"android", "ios", "app", "macos", "src", "mobile"};
    return names;
}

// Starts from the usual names and adds at most one more. The set is also part of the key under
// which ProjectFolders::of shares its walk, so two rules with different names don't share one
// result.
ProjectBuildRule::ProjectBuildRule(const XcodeRule::Preference& preference)
    : derivedDataNames(ProjectArtifacts::usualDerivedDataNames()) {
    // With no preference reader, the usual names stand alone.
    if (!preference) return;
    std::optional<std::string> value = preference("IDEDerivedDataPathOverride");
    // The second setting is read only when the first is absent. A first value that is present but
    // blank still wins, and then nothing is added.
    if (!value) value = preference("IDECustomDerivedDataLocation");
    if (!value) return;
    const auto first = value->find_first_not_of(" \t");
    if (first == std::string::npos) return;
    // Takes the text between the outer blanks, both ends included: in "  DD " the first kept
    // position is 2 and the last is 3, so the count is 3 - 2 + 1 = 2 and the name is "DD".
    const std::string name = value->substr(first, value->find_last_not_of(" \t") - first + 1);
    // Artifacts are recognised by a single folder name during the walk, so a value that is a path,
    // absolute, from home or with a slash inside, can't be used as one.
    if (name.starts_with("/") || name.starts_with("~") || name.find('/') != std::string::npos) return;
    derivedDataNames.insert(name);
}

RuleOutput ProjectBuildRule::candidates(const ScanContext& context) const {
    // Ignore status and activity both come from git, so without it nothing is offered.
    if (!context.git) return {};
    const GitClient& git = *context.git;
    return ProjectActivity::eachRepository(context, [&](const DiscoveredRepo& repo) {
        RuleOutput output;
        const auto found = ProjectFolders::of(repo, derivedDataNames, context);
        // A reference into the result that `found` keeps alive. That result may be shared with
        // other rules, so it stays const.
        const std::vector<ProjectArtifact>& artifacts = found->artifacts;
        // Leaving here spares a repository without artifacts the activity lookup below.
        if (artifacts.empty()) return output;
        const ProjectActivity::Activity activity = ProjectActivity::of(git, repo, context);
        for (const ProjectArtifact& artifact : artifacts) {
            const ProjectActivity::Place place = ProjectActivity::place(artifact.url, context);
            const std::string& shown = place.shown;
            // Git's answer comes before grading: an artifact that leftAlone objects to gives its
            // warning and skips the rest of the loop, so no item is ever made for it.
            if (auto warning = ProjectActivity::leftAlone(git.ignoreStatus(artifact.url, repo.root), shown)) {
                output.warnings.push_back(*warning);
                continue;
            }
            // Not const, because the branches below may add notes and replace the tier with a
            // decision. They run after grading, so their tier wins over the one activity gave.
            auto verdict = ProjectActivity::tier(place.real, repo, activity, context);
            const std::string name = artifact.url.filename().string();
            const std::filesystem::path holder = artifact.project();
            std::string project = holder.filename().string();
            // A plain holder name says little in a title, so its parent is put in front: an
            // artifact in shop/ios is titled "shop/ios", one in shop just "shop". The lookup is
            // lowercased but the title keeps the folder's own spelling.
            if (genericNames().contains(Text::lowercased(project)))
                project = holder.parent_path().filename().string() + "/" + project;
            // The walk entered no link, so the holder shows as the folder's parent.
            Texts texts = textsFor(artifact.kind, name, project, Paths::parent(shown));
            std::optional<ReinstallStep> reinstall;
            std::optional<std::vector<std::string>> waitsFor;
            using Kind = ProjectArtifact::Kind;
            if (artifact.kind == Kind::pods) {
                reinstall = ReinstallStep{holder.string(), repo.root.string(), {{"pod", "install"}}};
                // Without the lock file, the reinstall step still stands but may not bring back
                // the same versions. That is why the user has to decide, however long the project
                // has been quiet.
                if (!FileSystem::status(holder / "Podfile.lock")) {
                    verdict.notes.push_back(
                        "There's no Podfile.lock here, so pod install may pick newer versions than you have now.");
                    verdict.tier = Tier::decision;
                }
            } else if (artifact.kind == Kind::pythonEnvironment) {
                // The search gives a command and the folder to run it in, which need not be the
                // environment's direct parent. This inner `found` hides the outer one that holds
                // the artifacts.
                if (auto found = ProjectArtifacts::pythonReinstall(artifact.url, repo.root)) {
                    const auto& [command, folder] = *found;
                    texts.back = "Run " + command + " in " + context.policy.display(folder) + " (needs network).";
                    const std::string envPath = Paths::standardized(artifact.url.native());
                    const std::string folderPath = Paths::standardized(folder.native());
                    // Cuts the folder's path off the front of the environment's, so /r/shop and
                    // /r/shop/api/.venv give "/api/.venv". Both are standardized first so that
                    // their lengths can be compared. The min keeps substr from throwing if the
                    // folder's path is the longer one.
                    const std::string below = envPath.substr(std::min(folderPath.size(), envPath.size()));
                    reinstall = ReinstallStep::make(command, folder, repo.root, {below});
                } else {
                    texts.back = "Create it again and reinstall its packages yourself.";
                    // With no recorded package list there is no reinstall step either; `reinstall`
                    // stays absent and the tier becomes a decision.
                    verdict.notes.push_back(
                        "No lock or requirements file was found near it, so you'd need to remember what was installed.");
                    verdict.tier = Tier::decision;
                }
            } else if (artifact.kind == Kind::swiftPMBuild) {
                // Names of the Swift commands that work in this folder. For the other kinds the
                // list stays absent, which is not the same as an empty list.
                waitsFor = std::vector<std::string>{"swift-build", "swift-test", "swift-run", "swift-package"};
            }
            // Appending an empty path adds a trailing slash, so /r/shop/build becomes
            // /r/shop/build/. The filename of that form is empty, which is why `name` is taken
            // from artifact.url itself.
            CleanupItem item(ruleID, texts.title, shown, artifact.url / "", texts.ecosystem, verdict.tier,
                             CleanupAction::moveToTrash(), texts.lose, texts.back, verdict.notes, repo.root);
            item.comeback = texts.comeback;
            item.reinstall = reinstall;
            item.waitsFor = waitsFor;
            output.items.push_back(std::move(item));
        }
        return output;
    });
}

}  // namespace tesset

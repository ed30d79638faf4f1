/*
 * Sets up the parts the security review shares and does two of its jobs: judging programs that
 * listen on TCP and checking installed apps. Listening programs come from lsof or from a list of
 * helper listeners, and both routes end in the same judgement. Apps are gathered from the
 * application folders, checked in parallel, then turned into findings one after another. Both jobs
 * use the startup scan's policy and signer, and ask the policy about private folders before they
 * check a signature.
 */
#include "core/security/security_check.h"

#include "core/foundation/decimal_integer.h"
#include "core/foundation/file_system.h"
#include "core/foundation/locked_box.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/text.h"
#include "core/helperlink/helper_parsing.h"
#include "core/security/code_signature.h"
#include "core/security/startup_analysis.h"
#include "platform/processes.h"
#include "platform/processors.h"

#include <limits>
#include <map>
#include <sys/stat.h>

namespace tesset {

namespace fs = std::filesystem;

bool ListeningProgram::localOnly() const {
    for (const auto& address : addresses) {
        if (!Text::startsWith(address, "127.") && !Text::startsWith(address, "[::1]") &&
            !Text::startsWith(address, "localhost")) {
            return false;
        }
    }
    return true;
}

// Members are initialised in the order the class declares them, and signer is copied from startup,
// so startup must stay declared before it. The home and runner parameters are copied, not moved,
// because later initialisers still read them.
SecurityCheck::SecurityCheck(fs::path home, std::shared_ptr<const CommandRunning> runner,
                             std::optional<std::vector<fs::path>> applicationFolders, std::optional<ProtectionPolicy> policy,
                             SignerCheck signer, ResourceCheck resourceProblem)
    : home(home),
      runner(runner),
      startup(home, runner,
              signer ? signer : SignerCheck([](const fs::path& path) { return CodeSignature::signer(path); }),
              std::nullopt, std::move(policy)),
      applicationFolders(applicationFolders ? std::move(*applicationFolders)
                                            : std::vector<fs::path>{"/Applications", home / "Applications"}),
      signer(startup.signer),
      resourceProblem(resourceProblem ? std::move(resourceProblem) : ResourceCheck([](const fs::path& path) {
          return CodeSignature::resourceProblem(path);
      })),
      notarizationTicket([](const fs::path& path) { return CodeSignature::hasNotarizationTicket(path); }) {}

CronScan SecurityCheck::cron() const { return CronScan(home, startup, "/etc/crontab"); }

// Borrows the helper link's parser but keeps just pid, name and addresses; listeningPrograms looks
// up the path separately.
std::vector<LsofRecord> SecurityCheck::parseLsof(const std::string& output) {
    std::vector<LsofRecord> records;
    for (auto& listener : HelperParsing::listeningPrograms(output, nullptr)) {
        records.push_back({listener.pid, std::move(listener.name), std::move(listener.addresses)});
    }
    return records;
}

std::optional<std::string> SecurityCheck::executablePath(int32_t pid) { return HelperParsing::executablePath(pid); }

// The order of the exits sets the priority: unknown program, private folder, signer states that
// end the matter, developer tool, and last the collected reasons.
ListeningProgram SecurityCheck::listeningProgram(int32_t pid, const std::string& name,
                                                 const std::optional<std::string>& path,
                                                 const std::vector<std::string>& addresses) const {
    // The empty trust is a placeholder that every route below replaces. The missing signer stays
    // when there is no path to check.
    ListeningProgram program{pid, name, path, addresses, Signer::missing(), Assessment::trusted("")};
    // Shared by two routes: the policy naming a private folder, and the signer check reporting one
    // itself.
    auto privateArea = [&](const std::string& area) {
        program.signer = Signer::privateFolder(area);
        program.assessment = Assessment::worthALook(
            {"Its program is in " + area + ". Mivane never opens files there, so it couldn't check who signed it."});
    };
    if (!path) {
        program.assessment = Assessment::worthALook({"Mivane couldn't see which program this is."});
        return program;
    }
    // Asked before the signer check, so a program the policy places in a private folder isn't
    // handed to it.
    if (auto area = startup.policy.privateFolder(*path)) {
        privateArea(*area);
        return program;
    }
    program.signer = startup.signer(*path);
    switch (program.signer.kind) {
        case Signer::Kind::broken:
            // The dereference relies on signerConcern having an answer for a broken signature.
            program.assessment = Assessment::worthALook({*StartupAnalysis::signerConcern(program.signer)});
            return program;
        case Signer::Kind::privateFolder: {
            // Copied first because privateArea replaces program.signer, and a reference to its
            // text would change before the message is built.
            std::string area = program.signer.text;
            privateArea(area);
            return program;
        }
        case Signer::Kind::missing:
            program.assessment = Assessment::worthALook({"Its program isn't there any more (" + *path +
                                                         "), so it does nothing. Usually left behind by an app you removed."});
            return program;
        case Signer::Kind::unreadable:
            program.assessment =
                Assessment::notChecked("Only an administrator can read its program, so its signature wasn't checked.");
            return program;
        default: break;
    }
    // Comes after the broken case, so an altered tool is still reported, but before the location
    // and signer concerns, which a recognised tool therefore skips.
    if (auto tool = StartupAnalysis::developerTool(*path, home)) {
        program.assessment = Assessment::developerTool(*tool);
        return program;
    }
    // Both concerns can apply at once, and the place is named first.
    std::vector<std::string> reasons;
    if (auto place = StartupAnalysis::locationConcern(*path, home)) reasons.push_back(*place);
    if (auto concern = StartupAnalysis::signerConcern(program.signer)) reasons.push_back(*concern);
    program.assessment = reasons.empty() ? Assessment::trusted(program.signer.label()) : Assessment::worthALook(reasons);
    return program;
}

std::vector<ListeningProgram> SecurityCheck::listeningPrograms() const {
    // Numeric hosts and ports spare lsof the name lookups and give localOnly addresses it can
    // compare by prefix.
    ProcessResult result = runner->run(platform::Processes::socketListingTool,
                                       {"-nP", "-iTCP", "-sTCP:LISTEN", "-F", "pcn"}, lsofTimeout);
    // A cut-off or timed-out listing gives no programs, so a partial one isn't shown as the whole.
    if (!result.outputComplete || result.timedOut) return {};
    std::vector<ListeningProgram> programs;
    for (const auto& record : parseLsof(result.output())) {
        // The path is looked up after lsof has ended. If it can't be read, the program is still
        // listed, as one Mivane couldn't identify.
        programs.push_back(listeningProgram(record.pid, record.name, executablePath(record.pid), record.addresses));
    }
    return programs;
}

// These listeners already carry their path, so no lookup by pid is made here.
std::vector<ListeningProgram> SecurityCheck::listeningPrograms(const std::vector<HelperListener>& listeners) const {
    std::vector<ListeningProgram> programs;
    for (const auto& listener : listeners) {
        programs.push_back(listeningProgram(listener.pid, listener.name, listener.path, listener.addresses));
    }
    return programs;
}

// Looks one folder deep: "/Applications/Foo.app" and "/Applications/Tools/Bar.app" are found,
// "/Applications/Tools/Old/Baz.app" isn't. An app bundle is not searched for further apps.
std::vector<fs::path> SecurityCheck::applications() const {
    std::vector<fs::path> apps;
    for (const auto& folder : applicationFolders) {
        for (const auto& entry : FileSystem::children(folder)) {
            if (entry.extension() == ".app") {
                apps.push_back(entry);
                continue;
            }
            auto status = FileSystem::status(entry);
            if (!status || !S_ISDIR(status->st_mode)) continue;
            for (const auto& inner : FileSystem::children(entry)) {
                if (inner.extension() == ".app") apps.push_back(inner);
            }
        }
    }
    return apps;
}

// The first list holds every app left after the browser web apps are dropped, the second just
// those with a reason to report.
std::pair<std::vector<CheckedApp>, std::vector<AppFinding>> SecurityCheck::appFindings() const {
    std::vector<fs::path> apps;
    for (auto& app : applications()) {
        bool webApp = false;
        for (const auto& name : browserWebAppFolders) {
            // The slashes demand a whole folder name, so an app inside "Chrome Apps.localized" is
            // dropped but one inside "My Chrome Apps.localized" stays.
            if (Text::contains(app.string(), "/" + name + "/")) webApp = true;
        }
        if (!webApp) apps.push_back(std::move(app));
    }

    // An empty ticket means the question wasn't asked, which differs from false, where no ticket
    // was found.
    struct Triple {
        Signer signer;
        std::optional<std::string> problem;
        std::optional<bool> ticket;
    };
    LockedBox<std::map<int, Triple>> table;
    // The checks run outside the lock, which covers just the storing. Results are keyed by index
    // because the threads may finish in any order.
    ParallelWork::run(static_cast<int>(apps.size()), platform::activeProcessorCount(), [&](int i) {
        const fs::path& app = apps[static_cast<size_t>(i)];
        Triple triple;
        if (auto area = startup.policy.privateFolder(app)) {
            triple.signer = Signer::privateFolder(*area);
        } else {
            triple.signer = startup.signer(app);
            // Changed resources are looked for under a trusted signature, and a ticket just for
            // Developer ID; other signers leave both fields empty.
            if (triple.signer.isTrusted()) {
                triple.problem = resourceProblem(app);
                if (triple.signer.kind == Signer::Kind::developerID) triple.ticket = notarizationTicket(app);
            }
        }
        table.withLock([&](auto& stored) { stored[i] = std::move(triple); });
    });

    std::vector<CheckedApp> checked;
    std::vector<AppFinding> findings;
    for (size_t i = 0; i < apps.size(); ++i) {
        // Reading by index brings the results back into the order of apps.
        Triple triple = table.withLock([&](auto& stored) { return stored[static_cast<int>(i)]; });
        checked.push_back({apps[i], triple.signer, triple.ticket});
        std::vector<std::string> reasons;
        if (triple.problem) {
            reasons.push_back("Files inside it were added or changed after " + triple.signer.label() + " signed it (" +
                              *triple.problem +
                              "). Apps sometimes do this to themselves, for example by writing Python cache files; if "
                              "you don't recognise the app, reinstall it from its developer.");
        }
        switch (triple.signer.kind) {
            case Signer::Kind::otherCertificate:
                reasons.push_back("It's signed with a certificate that isn't for distributing apps (" +
                                  triple.signer.name.value_or("unknown") + ").");
                break;
            case Signer::Kind::broken:
                reasons.push_back("It changed after it was signed (" + triple.signer.text +
                                  "). If you don't know where it came from, remove it; otherwise reinstall it from its "
                                  "developer.");
                break;
            case Signer::Kind::adHoc:
                reasons.push_back("It's signed without a certificate, so no known developer vouches for it. Apps you "
                                  "build yourself look like this.");
                break;
            case Signer::Kind::unsignedCode:
                reasons.push_back("It isn't signed, so no known developer vouches for it.");
                break;
            // Other kinds, such as a private folder, add no reason here.
            default: break;
        }
        if (!reasons.empty()) findings.push_back({apps[i], triple.signer, std::move(reasons)});
    }
    return {std::move(checked), std::move(findings)};
}

}  // namespace tesset

/*
 * Scores each kind of finding by collecting factors, each a sentence with points, into a Concern
 * whose level follows from their sum. The overloads share two helpers: one turns a signer into a
 * factor, the other judges a location, and both return nothing when there is nothing to add. The
 * order of the additions matters, as the text shown to the user keeps it and some overloads return
 * early.
 */
#include "core/security/concern_score.h"

#include "core/security/startup_analysis.h"

namespace tesset::ConcernScore {

namespace {

using Factor = Concern::Factor;

const Factor missingProgram{"Its program is gone, so it's likely a leftover", 1};
const Factor cameBack{"Came back after you turned it off", 2};
const Factor asRoot{"Runs as the system (root)", 1};

// A kind not named here adds nothing. Broken code weighs most: its 3 points make medium without
// any other factor.
std::optional<Factor> signerFactor(const Signer& signer) {
    switch (signer.kind) {
        case Signer::Kind::otherCertificate: return Factor{"Signed with a certificate not meant for apps", 2};
        case Signer::Kind::broken: return Factor{"Changed after it was signed", 3};
        case Signer::Kind::privateFolder: return Factor{"Its program couldn't be checked", 1};
        case Signer::Kind::adHoc:
        case Signer::Kind::unsignedCode: return Factor{"No known developer vouches for it", 2};
        case Signer::Kind::missing: return missingProgram;
        default: return std::nullopt;
    }
}

void add(std::vector<Factor>& factors, const std::optional<Factor>& factor) {
    if (factor) factors.push_back(*factor);
}

}  // namespace

// An absent path gives no factor, so callers can pass an optional program or script as it is.
std::optional<Factor> place(const std::optional<std::string>& path, const std::filesystem::path& home, const std::string& what) {
    if (!path || !StartupAnalysis::locationConcern(*path, home)) return std::nullopt;
    return Factor{what + " from a place apps don't install to", 2};
}

Concern of(const StartupItem& item, const std::filesystem::path& home) {
    std::vector<Factor> factors;
    // Comes before the early return below, so a leftover that came back still scores 2 + 1 = 3,
    // which is medium.
    if (item.cameBackAfter) factors.push_back(cameBack);
    if (item.signer.kind == Signer::Kind::missing) {
        factors.push_back(missingProgram);
        return Concern(std::move(factors));
    }
    // The point for a script replaces the signer's factor, so the two are never added together.
    if (item.script) {
        factors.push_back({"Runs a script, which nobody signs", 1});
    } else {
        add(factors, signerFactor(item.signer));
    }
    auto where = place(item.program, home, "It runs");
    // The script's place counts only when the program's gave nothing, so a bad location adds 2
    // points once, not twice.
    add(factors, where ? where : place(item.script, home, "Its script runs"));
    if (item.inlineCommand) factors.push_back({"Runs a command written into its settings", 2});
    if (item.place == StartupItem::Place::systemDaemons) factors.push_back(asRoot);
    if (item.isRunning) factors.push_back({"Running now", 1});
    return Concern(std::move(factors));
}

Concern of(const CronJob& job, const std::filesystem::path& home) {
    std::vector<Factor> factors;
    if (job.cameBack) factors.push_back(cameBack);
    // Both tests read the command's text alone and come before the return for a missing program,
    // so they count even then. Either one gives 4 points, medium, and a single point more, such as
    // root's, makes it high.
    if (CronTab::downloadsAndRuns(job.command)) factors.push_back({"Downloads something and runs it, every time", 4});
    if (CronTab::runsEncoded(job.command)) factors.push_back({"Runs hidden (encoded) text", 4});
    // A job without a program has its signer set to missing by CronScan::judge, so the program is
    // tested first; otherwise the job would be called a leftover.
    if (job.program) {
        add(factors, signerFactor(job.signer));
        if (job.signer.kind == Signer::Kind::missing) return Concern(std::move(factors));
    } else {
        factors.push_back({"Mivane couldn't tell what it runs", 1});
    }
    add(factors, place(job.program, home, "It runs"));
    // A user's table sets user and the system table sets runsAs. Root in either adds the point
    // once.
    if (job.user == "root" || job.runsAs == "root") factors.push_back(asRoot);
    return Concern(std::move(factors));
}

Concern of(const ListeningProgram& program, const std::filesystem::path& home) {
    std::vector<Factor> factors;
    add(factors, signerFactor(program.signer));
    add(factors, place(program.path, home, "It runs"));
    // Without a path the location can't be judged, so this point stands in for that factor.
    if (!program.path) factors.push_back({"Mivane couldn't see which program it is", 1});
    if (!program.localOnly()) factors.push_back({"Reachable from the network", 1});
    return Concern(std::move(factors));
}

// Gives exactly one factor. A finding whose signer raises none is taken to be about changed files
// inside the app.
Concern of(const AppFinding& app) {
    auto factor = signerFactor(app.signer);
    return Concern({factor ? *factor : Factor{"Files inside it changed after it was signed", 1}});
}

Concern of(const SystemExtension& extension) {
    std::vector<Factor> factors;
    // Together with the factor for a missing app this makes 3 + 2 = 5, which is high.
    if (!extension.teamID) factors.push_back({"No developer team", 3});
    if (!extension.app && extension.state.find("activated") != std::string::npos) {
        factors.push_back({"Its app wasn't found", 2});
    }
    return Concern(std::move(factors));
}

Concern of(const SafariExtension& extension, const std::filesystem::path& home) {
    std::vector<Factor> factors;
    if (extension.signer.kind != Signer::Kind::missing) add(factors, signerFactor(extension.signer));
    // The added slash makes the app's path read as a folder when its location is judged.
    if (extension.parentApp) add(factors, place(*extension.parentApp + "/", home, "Its app is"));
    return Concern(std::move(factors));
}

}  // namespace tesset::ConcernScore

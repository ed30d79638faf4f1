/*
 * Turns crontab entries into judged jobs: which program a command starts, who signed it and why it
 * may deserve a look. The system's table is read from disk, while users' tables arrive as text;
 * both go entry by entry through the same judgement, after which the caller fills in the source
 * and the user. That judgement takes the program from the command text, reuses the analysis made
 * for startup items and adds two tests on the raw command. The schedule is put into words
 * separately, on request.
 */
#include "core/security/cron_job.h"

#include "core/foundation/decimal_integer.h"
#include "core/foundation/text.h"
#include "core/security/startup_analysis.h"
#include "platform/bounded_file.h"

#include <algorithm>
#include <cstdio>

namespace tesset {

namespace fs = std::filesystem;

std::string CronJob::Source::title() const {
    switch (kind) {
        case Kind::yours: return "Yours";
        case Kind::system: return "The system's (/etc/crontab)";
        case Kind::user: return name + "'s";
    }
    return "";
}

std::string CronJob::when() const { return CronTab::describe(schedule); }

namespace CronTab {

namespace {

// Each character of separators splits by itself and runs of them collapse, so no empty piece comes
// out: " 5  * " gives "5" and "*".
std::vector<std::string> split(std::string_view text, std::string_view separators) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && separators.find(text[i]) != std::string_view::npos) ++i;
        size_t start = i;
        while (i < text.size() && separators.find(text[i]) == std::string_view::npos) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace

// Tries the simplest patterns first and falls back to the raw schedule, so an unusual timetable is
// shown as written rather than wrongly: "30 4 * * *" becomes "Every day at 04:30", but "30 4 * *
// 1" becomes "On the timetable 30 4 * * 1".
std::string describe(const std::string& schedule) {
    static const std::vector<std::pair<std::string, std::string>> words{
        {"@reboot", "Every time the Mac starts"}, {"@hourly", "Every hour"},   {"@daily", "Every day at midnight"},
        {"@midnight", "Every day at midnight"},   {"@weekly", "Every week"},   {"@monthly", "Every month"},
        {"@yearly", "Every year"},                {"@annually", "Every year"},
    };
    for (const auto& [word, text] : words) {
        if (schedule == word) return text;
    }
    auto fields = split(schedule, " ");
    // Without exactly five fields this is no ordinary timetable, so it goes back unchanged.
    if (fields.size() != 5) return schedule;
    auto starsFrom = [&](size_t first) {
        return std::all_of(fields.begin() + static_cast<std::ptrdiff_t>(first), fields.end(),
                           [](const std::string& f) { return f == "*"; });
    };
    if (starsFrom(0)) return "Every minute";
    if (Text::startsWith(fields[0], "*/") && starsFrom(1)) return "Every " + fields[0].substr(2) + " minutes";
    auto minute = DecimalInteger::parse(fields[0]);
    // A minute that isn't a plain number, such as "0,30", fails here and below and ends at the
    // last line. "5 * * * *" gives "Every hour at :05".
    if (minute && starsFrom(1)) {
        char text[64];
        std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(*minute));
        return std::string("Every hour at :") + text;
    }
    auto hour = DecimalInteger::parse(fields[1]);
    if (minute && hour && starsFrom(2)) {
        char text[64];
        // Cron puts the minute first, so the two fields are swapped for a clock time.
        std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(*hour), static_cast<long long>(*minute));
        return std::string("Every day at ") + text;
    }
    return "On the timetable " + schedule;
}

// Finds the program that does the work, past assignments and wrappers. "A=1 nice -n 5 rsync x y |
// cat" is cut at the pipe, loses "A=1", "nice", "-n" and "5", and gives "/usr/bin/rsync" if that
// is executable, with "x" and "y" as further arguments. An empty Program means that none was
// found.
Program program(const std::string& command, const fs::path& home, const FileProbe& probe) {
    // The first non-empty piece before any of ; & | > <
    std::string piece;
    size_t start = 0;
    for (;;) {
        size_t cut = command.find_first_of(";&|><", start);
        std::string part = command.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        if (!part.empty()) {
            piece = part;
            break;
        }
        // The command has no piece between separators, so it is kept whole. An empty command then
        // gives no words and so no program.
        if (cut == std::string::npos) {
            piece = command;
            break;
        }
        start = cut + 1;
    }
    auto words = split(piece, " \t");
    for (auto& word : words) {
        // Quotes go only if the same mark opens and closes the word; the size test keeps a lone
        // quote from counting as both.
        if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') && word.back() == word.front()) {
            word = word.substr(1, word.size() - 2);
        }
    }
    static const std::set<std::string> wrappers{"env", "nice", "nohup", "/usr/bin/env", "/usr/bin/nice", "/usr/bin/nohup"};
    // Options followed by a value in the next word. Without skipping it, "nice -n 5 rsync" would
    // name "5" as the program.
    static const std::set<std::string> valueOptions{"-n", "-u", "-P", "-S"};
    size_t first = 0;
    // Repeats because assignments and wrappers can follow one another in any order, as in "nohup
    // env A=1 nice rsync". If the words run out, there is no program.
    for (;;) {
        if (first >= words.size()) return {};
        if (words[first].find('=') != std::string::npos) {
            ++first;
            continue;
        }
        if (wrappers.contains(words[first])) {
            ++first;
            while (first < words.size() && Text::startsWith(words[first], "-")) {
                bool takesValue = valueOptions.contains(words[first]);
                ++first;
                if (takesValue && first < words.size()) ++first;
            }
            continue;
        }
        break;
    }
    std::vector<std::string> arguments(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
    std::string name = arguments.front();
    if (name.empty()) return {};
    if (Text::startsWith(name, "~/")) {
        // Dropping just the tilde keeps the slash: "~/bin/job" becomes "/Users/me/bin/job" for the
        // home folder "/Users/me".
        name = home.string() + name.substr(1);
    } else if (name.find('/') == std::string::npos) {
        // The first folder with an executable of that name wins. A name found in none stays
        // without a slash, which judge then reports as missing.
        for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
            std::string candidate = std::string(folder) + "/" + name;
            if (probe.isExecutableFile(candidate)) {
                name = candidate;
                break;
            }
        }
    }
    // Keeps the first argument equal to the resolved program, as judge passes both on to the
    // analysis.
    arguments.front() = name;
    return {name, arguments};
}

// Needs a download tool and also a pipe into an interpreter: "curl -s URL | sh" matches, "curl -o
// file URL" doesn't.
bool downloadsAndRuns(const std::string& command) {
    std::string text = Text::asciiLowercased(command);
    if (!Text::contains(text, "curl") && !Text::contains(text, "wget")) return false;
    for (const char* target : {"| sh", "|sh", "| bash", "|bash", "| zsh", "|zsh", "| python", "|python", "| perl",
                               "|perl", "| ruby", "|ruby", "| osascript", "|osascript"}) {
        if (Text::contains(text, target)) return true;
    }
    // The same effect without a pipe: the shell runs what the inner curl prints.
    return Text::contains(text, "sh -c \"$(curl");
}

// Decoding alone isn't enough; the command must also contain a pipe, through which the decoded
// text can reach another program.
bool runsEncoded(const std::string& command) {
    std::string text = Text::asciiLowercased(command);
    return (Text::contains(text, "base64 -d") || Text::contains(text, "base64 --decode")) && Text::contains(text, "|");
}

}  // namespace CronTab

// Leaves source, user, runsAs and cameBack to the caller, since the entry's text alone doesn't
// tell which table it came from.
CronJob CronScan::judge(const CronTab::Entry& entry) const {
    CronJob job;
    job.line = entry.line;
    job.schedule = entry.schedule;
    job.command = entry.command;
    auto found = CronTab::program(entry.command, home, startup.probe);
    job.program = found.program;

    // Collected apart and added at the end, because the assessment is assigned as a whole further
    // down and would overwrite them.
    std::vector<std::string> extra;
    if (CronTab::downloadsAndRuns(entry.command)) extra.push_back(CronTab::downloadReason);
    if (CronTab::runsEncoded(entry.command)) extra.push_back(CronTab::encodedReason);

    if (!found.program) {
        // There is no file to check. The unset program tells this case from a known program that
        // is gone.
        job.signer = Signer::missing();
        job.assessment = Assessment::worthALook({CronTab::noProgramReason});
    } else {
        // Puts the words into the form of a launchd job's settings, so the analysis of startup
        // items can also find a script or inline command in a cron line.
        platform::PropertyList::Array words;
        for (const auto& word : found.arguments) words.push_back(platform::PropertyList{word});
        platform::PropertyList::Dictionary settings{{"ProgramArguments", platform::PropertyList{words}}};
        auto analysis = StartupAnalysis::command(settings, home, startup.probe);

        const std::string& path = *found.program;
        if (!Text::startsWith(path, "/") || !startup.probe.exists(path)) {
            // A program not found on the search path is judged as written, never against our own folder.
            job.signer = Signer::missing();
        } else if (auto area = startup.policy.privateFolder(path)) {
            // The policy is asked before the signer, so the signature check never opens a program
            // in a private folder.
            job.signer = Signer::privateFolder(*area);
        } else {
            job.signer = startup.signer(path);
        }
        auto scriptState = StartupAnalysis::ScriptState::present();
        // Follows the same order as for the program: the policy first, then whether the file
        // exists. Without a script the state stays present, so nothing is reported about one.
        if (analysis.script) {
            if (auto area = startup.policy.privateFolder(*analysis.script)) {
                scriptState = StartupAnalysis::ScriptState::inPrivateFolder(*area);
            } else if (!startup.probe.exists(*analysis.script)) {
                scriptState = StartupAnalysis::ScriptState::missing();
            }
        }
        // Only an unsigned program is opened to look for "#!": any other may lie in a private area.
        bool script = job.signer.kind == Signer::Kind::unsignedCode && StartupAnalysis::isScript(path);
        job.assessment = StartupAnalysis::assess({path, analysis.script, analysis.inlineCommand, job.signer, home, script,
                                                  false, analysis.interpreter, scriptState});
    }
    // Either text test makes the job worth a look, whatever the assessment said before. Reasons
    // already given are kept and come first.
    if (!extra.empty()) {
        std::vector<std::string> reasons;
        if (job.assessment.kind == Assessment::Kind::worthALook) reasons = job.assessment.reasons;
        reasons.insert(reasons.end(), extra.begin(), extra.end());
        job.assessment = Assessment::worthALook(std::move(reasons));
    }
    return job;
}

std::vector<CronJob> CronScan::system() const {
    std::vector<CronJob> jobs;
    // A table that can't be read, or doesn't exist, gives an empty list rather than an error.
    auto text = platform::BoundedFile::read(systemCrontab);
    if (!text) return jobs;
    // Read with repair, as users' tables are: a stray byte hides no job from the review.
    for (const auto& entry : CronTab::entries(Text::repairUTF8(*text), true)) {
        // In this table each entry names the user it runs as, so that goes into runsAs, while user
        // keeps its default.
        CronJob job = judge(entry);
        job.source = CronJob::Source::system();
        job.runsAs = entry.user;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

std::vector<CronJob> CronScan::users(const std::vector<HelperCronTable>& tables, const std::set<std::string>& removed,
                                     const std::string& me) const {
    // Sorts pointers to avoid copying the tables' texts; they stay valid because the caller's list
    // isn't changed here.
    std::vector<const HelperCronTable*> order;
    for (const auto& table : tables) order.push_back(&table);
    // Puts the current user's table first and the others by user name. Equal tables compare false
    // both ways, as the sort requires, and keep their given order.
    std::stable_sort(order.begin(), order.end(), [&](const HelperCronTable* a, const HelperCronTable* b) {
        bool aMine = a->user == me, bMine = b->user == me;
        if (aMine != bMine) return aMine;
        if (aMine) return false;
        return a->user < b->user;
    });
    std::vector<CronJob> jobs;
    for (const auto* table : order) {
        for (const auto& entry : CronTab::entries(table->text, false)) {
            CronJob job = judge(entry);
            job.source = table->user == me ? CronJob::Source::yours() : CronJob::Source::ofUser(table->user);
            job.user = table->user;
            // The key is the user, a tab and the whole line, so the same line in another user's
            // table isn't marked as come back. The entries in removed must be built in the same
            // way.
            job.cameBack = removed.contains(table->user + "\t" + entry.line);
            jobs.push_back(std::move(job));
        }
        // A table that was cut short gets one extra job after its real ones, so the user learns
        // that something wasn't examined. It has no schedule, command or program.
        if (table->cut) {
            CronJob rest;
            rest.source = table->user == me ? CronJob::Source::yours() : CronJob::Source::ofUser(table->user);
            rest.user = table->user;
            // Five words: never a cron line, which needs a command after its schedule.
            rest.line = "The rest of " + (table->user == me ? std::string("your") : table->user + "'s") + " crontab";
            rest.signer = Signer::missing();
            rest.assessment = Assessment::worthALook({CronTab::cutReason});
            jobs.push_back(std::move(rest));
        }
    }
    return jobs;
}

}  // namespace tesset

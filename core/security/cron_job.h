#pragma once
#include "core/helperlink/cron_tab.h"
#include "core/helperlink/helper_cron_table.h"
#include "core/security/assessment.h"
#include "core/security/file_probe.h"
#include "core/security/signer.h"
#include "core/security/startup_scan.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset {

// One judged line of a cron table.
struct CronJob {
    struct Source {
        enum class Kind { user, yours, system };
        Kind kind = Kind::system;
        std::string name;  // user: the table's owner

        static Source ofUser(std::string name) { return {Kind::user, std::move(name)}; }
        static Source yours() { return {Kind::yours, {}}; }
        static Source system() { return {Kind::system, {}}; }
        std::string title() const;
        bool operator==(const Source&) const = default;
    };

    Source source;
    std::optional<std::string> user;
    std::string line;
    std::string schedule;
    std::string command;
    std::optional<std::string> runsAs;
    std::optional<std::string> program;
    Signer signer;
    Assessment assessment;
    bool cameBack = false;

    std::string id() const { return source.title() + "|" + line; }
    std::string when() const;
    bool operator==(const CronJob&) const = default;
};

namespace CronTab {

inline constexpr const char* noProgramReason = "Mivane couldn't tell which program this line runs.";
inline constexpr const char* downloadReason =
    "It downloads something from the internet and runs it, each time it runs. Installers do this once; on a "
    "timetable it's unusual.";
inline constexpr const char* encodedReason = "It decodes hidden (base64) text and runs it, which hides what it does.";
inline constexpr const char* cutReason =
    "Only the start of this crontab was checked: it's longer than the 262,144 bytes Mivane reads, so the lines after "
    "that weren't looked at.";

// The schedule in words.
std::string describe(const std::string& schedule);

struct Program {
    std::optional<std::string> program;
    std::vector<std::string> arguments;  // the program first
    bool operator==(const Program&) const = default;
};
// The program the command starts, after assignments and the env, nice and nohup wrappers.
Program program(const std::string& command, const std::filesystem::path& home, const FileProbe& probe = FileProbe::real());

bool downloadsAndRuns(const std::string& command);
bool runsEncoded(const std::string& command);

}  // namespace CronTab

// Judges cron lines with the startup scan's policy and signer check.
struct CronScan {
    std::filesystem::path home;
    StartupScan startup;
    std::filesystem::path systemCrontab;

    CronScan(std::filesystem::path home, StartupScan startup, std::filesystem::path systemCrontab)
        : home(std::move(home)), startup(std::move(startup)), systemCrontab(std::move(systemCrontab)) {}

    // The system table's lines, in file order; an unreadable table gives none.
    std::vector<CronJob> system() const;
    // The users' tables from the helper: `me` first, then by name. `removed` holds "user\tline" keys.
    // A table the helper could read only the start of ends with a job that says so: its line names
    // the rest of the table (a text no cron line can be) and it runs nothing.
    std::vector<CronJob> users(const std::vector<HelperCronTable>& tables, const std::set<std::string>& removed,
                               const std::string& me) const;

private:
    CronJob judge(const CronTab::Entry& entry) const;
};

}  // namespace tesset

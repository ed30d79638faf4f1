#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset::CronTab {

// One schedule line of a cron table.
struct Entry {
    std::string line;      // trimmed of blanks (space separators and tabs)
    std::string schedule;  // one "@" word, or the five time fields joined by single spaces
    std::optional<std::string> user;  // the user field (system table only)
    std::string command;   // the remaining words joined by single spaces
    bool operator==(const Entry&) const = default;
};

// The schedule lines of a table's text, in file order: blank, comment and environment lines are
// skipped, and so is a line with no command word. A carriage return ending a line is dropped.
// Never fails.
std::vector<Entry> entries(std::string_view text, bool hasUserField);

}  // namespace tesset::CronTab

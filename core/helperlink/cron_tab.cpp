/*
 * Turns a cron table's text into schedule entries in one forward pass. Each line is cut at its
 * line feed and trimmed, then split into words, and the first word decides whether the line is a
 * schedule. The word counts then say where the schedule and the user end and the command begins.
 * No state outlives a call.
 */
#include "core/helperlink/cron_tab.h"

#include "core/foundation/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <span>

namespace tesset::CronTab {

namespace {

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.emplace_back(line.substr(start, i - start));
    }
    return out;
}

// A digit of any script, or another number character ("²", "Ⅻ").
bool startsWithNumber(std::string_view word) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(word.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(bytes, i, static_cast<int32_t>(word.size()), c);
    // U8_NEXT yields a negative value for malformed UTF-8, so such a word doesn't count as
    // starting with a number.
    if (c < 0) return false;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::vector<Entry> entries(std::string_view text, bool hasUserField) {
    std::vector<Entry> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        // After a last line without a line feed this is one past the text's size, which ends the
        // loop.
        start = end + 1;
        // cron reads a CRLF file line by line, so each job is listed as it runs.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string_view line = Text::trimmedBlanks(raw);
        if (line.empty() || line.front() == '#') continue;
        auto list = words(line);
        const std::string& head = list.front();
        // An "=" in the first word marks an environment line, as in "A=1", unless that word starts
        // as a schedule does.
        bool startsLikeSchedule = head.front() == '@' || head.front() == '*' || startsWithNumber(head);
        if (head.find('=') != std::string::npos && !startsLikeSchedule) continue;
        size_t scheduleWords = head.front() == '@' ? 1 : 5;
        size_t needed = scheduleWords + (hasUserField ? 1 : 0);
        // With a user field, "@daily root run x" needs 2 words before the command and has 4,
        // giving "run x"; "0 5 * * * root" has just the 6 it needs and is skipped.
        if (list.size() <= needed) continue;
        Entry entry;
        entry.line = std::string(line);
        entry.schedule = Text::joined(std::span(list).first(scheduleWords), " ");
        if (hasUserField) entry.user = list[scheduleWords];
        entry.command = Text::joined(std::span(list).subspan(needed), " ");
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace tesset::CronTab

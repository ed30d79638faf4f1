#include "core/helperlink/cron_tab.h"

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

std::string joined(const std::vector<std::string>& list, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) {
        if (i > from) out += ' ';
        out += list[i];
    }
    return out;
}

}  // namespace

std::vector<Entry> entries(std::string_view text, bool hasUserField) {
    std::vector<Entry> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        size_t first = raw.find_first_not_of(" \t");
        if (first == std::string_view::npos) continue;
        size_t last = raw.find_last_not_of(" \t");
        std::string_view line = raw.substr(first, last - first + 1);
        if (line.front() == '#') continue;
        auto list = words(line);
        const std::string& head = list.front();
        bool startsLikeSchedule = head.front() == '@' || head.front() == '*' || (head.front() >= '0' && head.front() <= '9');
        if (head.find('=') != std::string::npos && !startsLikeSchedule) continue;
        size_t scheduleWords = head.front() == '@' ? 1 : 5;
        size_t needed = scheduleWords + (hasUserField ? 1 : 0);
        if (list.size() <= needed) continue;
        Entry entry;
        entry.line = std::string(line);
        entry.schedule = joined(list, 0, scheduleWords);
        if (hasUserField) entry.user = list[scheduleWords];
        entry.command = joined(list, needed, list.size());
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace tesset::CronTab

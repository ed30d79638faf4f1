// git's machine-readable output read into records, and those records' JSON form.
#include "core/git/git_client.h"

#include "core/foundation/file_url.h"
#include "core/foundation/text.h"
#include "core/git/git_output_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace tesset {

// ---- JSON ----

void to_json(nlohmann::json& j, const Worktree& w) {
    j = nlohmann::json{{"path", FileURL::string(w.path, true)},
                       {"isDetached", w.isDetached},
                       {"isBare", w.isBare},
                       {"isPrunable", w.isPrunable}};
    // An absent head or branch leaves its key out instead of writing null: from_json tests with
    // contains, and a null there would make get<std::string> throw.
    if (w.head) j["head"] = *w.head;
    if (w.branch) j["branch"] = *w.branch;
}

// Throws when a required key is missing or has the wrong type. Fields are filled in order, so
// after a throw the worktree may hold a mix of new and old values.
void from_json(const nlohmann::json& j, Worktree& w) {
    auto url = FileURL::parse(j.at("path").get<std::string>());
    // Thrown as the JSON library's own exception, so a bad path reaches callers the same way as a
    // missing key.
    if (!url) throw nlohmann::json::type_error::create(302, "path is not a file URL", &j);
    w.path = url->path;
    w.head = j.contains("head") ? std::optional(j.at("head").get<std::string>()) : std::nullopt;
    w.branch = j.contains("branch") ? std::optional(j.at("branch").get<std::string>()) : std::nullopt;
    w.isDetached = j.at("isDetached").get<bool>();
    w.isBare = j.at("isBare").get<bool>();
    w.isPrunable = j.at("isPrunable").get<bool>();
}

void to_json(nlohmann::json& j, const CommitSummary& c) {
    j = nlohmann::json{{"sha", c.sha}, {"date", c.date}, {"refs", c.refs}, {"subject", c.subject}};
}

void from_json(const nlohmann::json& j, CommitSummary& c) {
    c.sha = j.at("sha").get<std::string>();
    c.date = j.at("date").get<std::string>();
    c.refs = j.at("refs").get<std::string>();
    c.subject = j.at("subject").get<std::string>();
}

void to_json(nlohmann::json& j, const BranchCommits& b) {
    j = nlohmann::json{{"branch", b.branch}, {"total", b.total}, {"commits", b.commits}};
}

// The total may be larger than the number of commits: unpushedByBranch counts them all but lists
// no more than its limit.
void from_json(const nlohmann::json& j, BranchCommits& b) {
    b.branch = j.at("branch").get<std::string>();
    b.total = j.at("total").get<int>();
    b.commits = j.at("commits").get<std::vector<CommitSummary>>();
}

// ---- parsers ----

namespace GitOutput {

std::string withoutHeadsPrefix(std::string_view ref) {
    if (Text::startsWith(ref, headsPrefix)) ref.remove_prefix(headsPrefix.size());
    return std::string(ref);
}

// With keepEmpty, positions stay meaningful: "a,b," split at the comma gives "a", "b" and "", and
// empty input gives one empty piece. Without it, a closing separator adds nothing.
std::vector<std::string> split(std::string_view bytes, char separator, bool keepEmpty) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // The bound is inclusive so that a separator at the very end still yields its empty last
    // piece; find accepts a start equal to the size.
    while (start <= bytes.size()) {
        size_t end = bytes.find(separator, start);
        if (end == std::string_view::npos) end = bytes.size();
        if (keepEmpty || end > start) pieces.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::vector<std::string> nulSeparated(std::string_view bytes) { return split(bytes, '\0', false); }

std::vector<std::string> lines(std::string_view text) { return split(text, '\n', false); }

// Each "worktree " line opens a record and closes the one before. Attributes seen before the first
// such line are dropped, because finish does nothing without a path.
std::vector<Worktree> worktrees(std::string_view porcelain, char separator) {
    std::vector<Worktree> list;
    std::optional<std::string> path;
    Worktree current;
    auto finish = [&] {
        if (!path) return;
        current.path = *path;
        list.push_back(current);
    };
    for (const std::string& line : split(porcelain, separator, true)) {
        std::string_view l = line;
        if (Text::startsWith(l, "worktree ")) {
            finish();
            // A fresh record keeps the flags and branch of the previous worktree from carrying
            // over.
            current = Worktree{};
            path = std::string(l.substr(9));
        } else if (Text::startsWith(l, "HEAD ")) {
            current.head = std::string(l.substr(5));
        } else if (Text::startsWith(l, "branch ")) {
            current.branch = withoutHeadsPrefix(l.substr(7));
        } else if (l == "detached") {
            current.isDetached = true;
        } else if (l == "bare") {
            current.isBare = true;
        } else if (Text::startsWith(l, "prunable")) {
            // Matched by prefix because git may add a reason after the word.
            current.isPrunable = true;
        }
    }
    // No further "worktree " line follows the last record, so it is closed here.
    finish();
    return list;
}

std::vector<CommitSummary> commits(std::string_view text) {
    std::vector<CommitSummary> list;
    for (const std::string& line : lines(text)) {
        // U+001F is the single byte 0x1F in UTF-8.
        auto fields = split(line, '\x1f', true);
        // Fields are taken by position, in the order commitFormat asks for. Empty refs still count
        // as a field; a subject that itself holds the separator makes five, and the line is
        // skipped.
        if (fields.size() != 4) continue;
        list.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return list;
}

// No value means the text was not a number that fits, which callers must keep apart from a real 0.
std::optional<int> count(std::string_view text) {
    std::string t = Text::trimmed(text);
    if (t.empty()) return std::nullopt;
    std::string_view digits = t;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked after every digit, so value never exceeds the int range before the next
        // multiplication and the 64-bit sum can't overflow: 2147483647 passes, 2147483648 is
        // refused at its last digit.
        if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return static_cast<int>(negative ? -value : value);
}

int statusEntryCount(std::string_view bytes) {
    auto pieces = nulSeparated(bytes);
    int counted = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        ++counted;
        const std::string& p = pieces[i];
        bool renameOrCopy = (!p.empty() && (p[0] == 'R' || p[0] == 'C')) ||
                            (p.size() > 1 && (p[1] == 'R' || p[1] == 'C'));
        // Were it not skipped, a source path such as "README" would be counted and, by its first
        // letter, also swallow the entry after it.
        if (renameOrCopy) ++i;  // the next piece is the source path of this entry
    }
    return counted;
}

std::optional<Date> commitTime(std::string_view text) {
    std::string t = Text::trimmed(text);
    if (t.empty()) return std::nullopt;
    double seconds = 0;
    auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), seconds, std::chars_format::fixed);
    if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(seconds)) return std::nullopt;
    // Bounded before the cast below, since converting a double outside the int64_t range is
    // undefined.
    if (std::fabs(seconds) > 1e15) return std::nullopt;
    // Floor rounds towards the past on both sides of 1970: -1.5 becomes -2, where the cast alone
    // would give -1.
    return IsoDate::fromUnix(static_cast<int64_t>(std::floor(seconds)));
}

// An empty list means there is nothing to override; no value means some name can't be overridden,
// so the two must not be treated alike.
std::optional<std::vector<std::string>> neutralisingOptions(std::string_view configList) {
    std::set<std::string> filters;
    std::set<std::string> protocols;
    // Empty pieces are kept because dropping one would shift every later pair and turn origins
    // into keys.
    auto pieces = split(configList, '\0', true);
    // Pairs of origin and "key\nvalue" (or a bare key).
    for (size_t i = 1; i < pieces.size(); i += 2) {
        std::string_view entry = pieces[i];
        std::string_view key = entry.substr(0, entry.find('\n'));
        size_t first = key.find('.');
        size_t last = key.rfind('.');
        // A key with a single dot, such as "protocol.allow", has no name in the middle.
        if (first == std::string_view::npos || last == first) continue;
        std::string section = Text::lowercased(key.substr(0, first));
        // Everything between the first and last dot, so "filter.a.b.clean" gives "a.b". Its case
        // is kept because git tells such names apart by case, unlike the section.
        std::string name(key.substr(first + 1, last - first - 1));
        if (section == "filter")
            filters.insert(name);
        else if (section == "protocol")
            protocols.insert(name);
        else
            continue;
        // "-c" splits at the first "=": such a name can't be given a value there.
        if (name.find('=') != std::string::npos) return std::nullopt;
    }
    std::vector<std::string> options;
    for (const std::string& name : filters) {
        // The closing "=" sets an empty value; without it git would read the key as true.
        for (const char* field : {".clean=", ".smudge=", ".process="}) {
            options.push_back("-c");
            options.push_back("filter." + name + field);
        }
        options.push_back("-c");
        // git treats a required filter that can't run as an error, so with its commands emptied
        // this must be off too.
        options.push_back("filter." + name + ".required=false");
    }
    for (const std::string& name : protocols) {
        options.push_back("-c");
        options.push_back("protocol." + name + ".allow=never");
    }
    return options;
}

std::vector<std::string> remoteNames(std::string_view configList) {
    std::vector<std::string> names;
    const auto pieces = split(configList, '\0', true);
    for (size_t i = 1; i < pieces.size(); i += 2) {
        const std::string_view entry = pieces[i];
        const std::string_view key = entry.substr(0, entry.find('\n'));
        const size_t last = key.rfind('.');
        // git ignores a name that begins with "/", and "remote.pushDefault" names no remote.
        if (!Text::startsWith(Text::lowercased(key.substr(0, 7)), "remote.") || last == std::string_view::npos ||
            last <= 7 || key[7] == '/')
            continue;
        // The last dot ends the name, so "remote.a.b.url" gives "a.b". Requiring it beyond index 7
        // rules out an empty name and makes reading key[7] valid.
        names.emplace_back(key.substr(7, last - 7));
    }
    std::sort(names.begin(), names.end());
    // One remote usually has several keys, such as url and fetch; unique drops only neighbours,
    // hence the sort first.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Values keep the listing's order. An inner nullopt is a key written without "=", distinct from an
// empty string. The key is compared exactly, case included.
std::vector<std::optional<std::string>> settingValues(std::string_view configList, std::string_view key) {
    std::vector<std::optional<std::string>> values;
    const auto pieces = split(configList, '\0', true);
    for (size_t i = 1; i < pieces.size(); i += 2) {
        const std::string_view entry = pieces[i];
        const size_t newline = entry.find('\n');
        if (entry.substr(0, newline) != key) continue;
        if (newline == std::string_view::npos)
            values.emplace_back();
        else
            values.emplace_back(std::string(entry.substr(newline + 1)));
    }
    return values;
}

// Gives unset when the key is missing and no value when its text is not recognised; soleWorktree
// then leaves the question to git.
std::optional<bool> settingBoolean(std::string_view configList, std::string_view key, bool unset) {
    const auto values = settingValues(configList, key);
    if (values.empty()) return unset;
    // A key written without a value is true.
    const std::string v = Text::lowercased(values.back().value_or("true"));
    if (v == "true" || v == "yes" || v == "on" || v == "1") return true;
    // An empty value is false, whereas a key with no value at all became "true" above.
    if (v == "false" || v == "no" || v == "off" || v == "0" || v.empty()) return false;
    return std::nullopt;
}

void sortByTotal(std::vector<BranchCommits>& branches) {
    std::stable_sort(branches.begin(), branches.end(), [](const BranchCommits& a, const BranchCommits& b) {
        // Largest total first, then by name: b with 3, a with 3 and c with 5 come out as c, a, b.
        if (a.total != b.total) return a.total > b.total;
        return a.branch < b.branch;
    });
}

}  // namespace GitOutput

}  // namespace tesset

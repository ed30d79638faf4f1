/*
 * Rebuilds git's configuration listing by parsing the files directly, so the caller can skip
 * starting git. `listing` chooses the files from the environment, passes each text through
 * `entries`, checks the combined result for settings that change how a repository is read, and
 * adds the command line's options last. `entries` uses `sectionPrefix` for headers and
 * `parsedValue` for values. An absent result from any of them ends the whole listing, so a partial
 * one is not returned; `GitClient` then asks git itself.
 */
#include "core/git/config_on_disk.h"

#include "core/foundation/text.h"
#include "core/git/git_output_text.h"
#include "platform/bounded_file.h"
#include "platform/look.h"

#include <cstdlib>

namespace tesset::ConfigOnDisk {

namespace {

// 4 MiB (4,194,304 bytes), applied both when a file is read and when its text is parsed.
constexpr size_t fileLimit = 4 * 1024 * 1024;

// Plain ASCII ranges, so the process's locale can't change which characters make up a key.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isKeyChar(char c) { return isAlpha(c) || (c >= '0' && c <= '9') || c == '-'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// "[name]" or "[name "subsection"]" without escapes: the key prefix git gives its entries
// ("name." or "name.subsection."); absent for any other form.
std::optional<std::string> sectionPrefix(std::string_view line) {
    // The last bracket is taken because a quoted subsection may hold one, as in [url "a]b"]. A
    // bracket in a trailing comment makes the inside malformed, and the line is then refused
    // below.
    const size_t close = line.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = trimmedBlanks(line.substr(close + 1));
    // Only a comment may follow the header. A key there, as in "[core] bare = true", gives no
    // answer.
    if (!after.empty() && after.front() != '#' && after.front() != ';') return std::nullopt;
    std::string_view inside = line.substr(1, close - 1);
    size_t nameEnd = 0;
    while (nameEnd < inside.size() && isKeyChar(inside[nameEnd])) ++nameEnd;
    if (nameEnd == 0) return std::nullopt;
    // Section names ignore case and subsections don't: [Remote "Origin"] gives "remote.Origin.".
    std::string prefix = Text::lowercased(inside.substr(0, nameEnd)) + ".";
    // Included files would bring settings read nowhere here.
    if (prefix == "include." || prefix == "includeif.") return std::nullopt;
    std::string_view rest = inside.substr(nameEnd);
    if (rest.empty()) return prefix;
    const std::string_view quoted = trimmedBlanks(rest);
    // Equal sizes mean no blank stood around the quoted part, as in [a"b"]. Fewer than 3
    // characters leaves no room for a name between the quotes.
    if (quoted.size() == rest.size() || quoted.size() < 3 || quoted.front() != '"' || quoted.back() != '"')
        return std::nullopt;
    const std::string_view subsection = quoted.substr(1, quoted.size() - 2);
    if (subsection.find_first_of("\"\\") != std::string_view::npos) return std::nullopt;
    return prefix + std::string(subsection) + ".";
}

// A value as git reads it: quotes kept out, the escapes \\n, \\t, \\b, \\\\ and \\" read, a comment
// cut outside quotes, blanks around it dropped and a run of blanks inside it kept as spaces. A run
// holding a tab is left to git (versions differ on it), and so is a line continued or a quote left open.
std::optional<std::string> parsedValue(std::string_view text) {
    std::string value;
    std::string blanks;  // the unquoted run not written yet
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!quoted && isBlank(c)) {
            // Blanks before the value's first character are dropped at once. Later ones wait in
            // `blanks` until another character proves they are inside the value: "a  b  ; c" gives
            // "a  b", and the last two are never written.
            if (!value.empty()) blanks.push_back(c);
            continue;
        }
        if (!quoted && (c == '#' || c == ';')) break;
        // Reached only when more text follows the run, so a tab at the end or before a comment
        // does no harm.
        if (blanks.find('\t') != std::string::npos) return std::nullopt;
        value.append(blanks.size(), ' ');
        blanks.clear();
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c == '\\') {
            // A backslash as the last character continues the value on the next line, which isn't
            // followed here.
            if (++i == text.size()) return std::nullopt;
            switch (text[i]) {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case 'b': c = '\b'; break;
                case '\\':
                case '"': c = text[i]; break;
                default: return std::nullopt;
            }
        }
        value.push_back(c);
    }
    if (quoted) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> entries(std::string_view text, std::string_view origin) {
    // A leading byte order mark is refused too, since it would otherwise hide the first line's
    // real start.
    if (text.size() > fileLimit || Text::startsWith(text, "\xEF\xBB\xBF")) return std::nullopt;
    std::string out;
    // Carries over from line to line: each key belongs to the last header above it. A key before
    // any header is refused.
    std::optional<std::string> prefix;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        // Control characters (a carriage return, a NUL) are read by rules of git's own.
        for (char c : raw)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
        const std::string_view line = trimmedBlanks(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            prefix = sectionPrefix(line);
            if (!prefix) return std::nullopt;
            continue;
        }
        if (!prefix || !isAlpha(line.front())) return std::nullopt;
        size_t keyEnd = 0;
        while (keyEnd < line.size() && isKeyChar(line[keyEnd])) ++keyEnd;
        const std::string key = *prefix + Text::lowercased(line.substr(0, keyEnd));
        const std::string_view rest = trimmedBlanks(line.substr(keyEnd));
        // The origin is repeated for each entry, so the output stays in pairs. "bare = true" under
        // [core] gives origin, NUL, "core.bare", line feed, "true", NUL.
        out.append(origin).push_back('\0');
        out.append(key);
        // "key" alone writes no line feed while "key =" writes one with an empty value; git tells
        // the two apart. A comment right after a bare key is refused.
        if (!rest.empty()) {
            if (rest.front() != '=') return std::nullopt;
            auto value = parsedValue(rest.substr(1));
            if (!value) return std::nullopt;
            out.push_back('\n');
            out += *value;
        }
        out.push_back('\0');
    }
    return out;
}

std::optional<std::string> listing(const std::filesystem::path& directory, const std::filesystem::path& gitDir,
                                   const std::vector<std::string>& commandLine) {
    // An unset variable and an empty one look the same to the code below.
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    std::vector<std::pair<std::string, std::string>> files;  // path, origin
    auto add = [&](const std::string& path) { files.emplace_back(path, "file:" + path); };
    const std::string noSystem = Text::lowercased(variable("GIT_CONFIG_NOSYSTEM"));
    // Unset or a false word reads the system file, a true word skips it, and any other value is
    // left to git.
    if (noSystem.empty() || noSystem == "0" || noSystem == "false" || noSystem == "no" || noSystem == "off") {
        const std::string system = variable("GIT_CONFIG_SYSTEM");
        add(system.empty() ? "/etc/gitconfig" : system);
    } else if (noSystem != "1" && noSystem != "true" && noSystem != "yes" && noSystem != "on") {
        return std::nullopt;
    }
    const std::string global = variable("GIT_CONFIG_GLOBAL");
    const std::string home = variable("HOME");
    // GIT_CONFIG_GLOBAL replaces both of the user's files. Otherwise the XDG file comes before
    // ~/.gitconfig, and the order matters: in git a later entry overrides an earlier one.
    if (!global.empty()) {
        add(global);
    } else {
        if (home.empty()) return std::nullopt;
        const std::string xdg = variable("XDG_CONFIG_HOME");
        add((xdg.empty() ? home + "/.config" : xdg) + "/git/config");
        add(home + "/.gitconfig");
    }
    // git names the repository's own file from where it was started.
    files.emplace_back((gitDir / "config").string(), gitDir == directory ? "file:config" : "file:.git/config");

    std::string out;
    for (const auto& [path, origin] : files) {
        // A relative path would depend on the folder git is started in, so it is not resolved
        // here.
        if (path.empty() || path.front() != '/') return std::nullopt;
        if (path == "/dev/null") continue;
        const auto look = platform::lookAt(path);
        // A missing file is normal and adds nothing, but one that exists and can't be read ends
        // the listing, because its settings would be silently missing.
        if (look.absent()) continue;
        const auto text = platform::BoundedFile::read(path, fileLimit, platform::BoundedFile::Links::follow);
        if (!text) return std::nullopt;
        auto read = entries(*text, origin);
        if (!read) return std::nullopt;
        out += *read;
    }
    // What makes git read the repository by other rules, or refuse it, is left to git.
    const auto pieces = GitOutput::split(out, '\0', true);
    for (size_t i = 1; i < pieces.size(); i += 2) {  // pairs of origin and "key\nvalue"
        const std::string_view entry = pieces[i];
        const std::string_view key = entry.substr(0, entry.find('\n'));
        if (Text::startsWith(key, "extensions.") || key == "safe.barerepository") return std::nullopt;
        // The whole entry is compared, so only the exact texts 0 and 1 pass; a key without a value
        // is refused as well.
        if (key == "core.repositoryformatversion" && entry != "core.repositoryformatversion\n0" &&
            entry != "core.repositoryformatversion\n1")
            return std::nullopt;
    }
    for (const std::string& option : commandLine) {
        // "section[.subsection].name=value": git lower-cases the section and the name.
        const size_t equals = option.find('=');
        const std::string key = option.substr(0, equals);
        const size_t first = key.find('.');
        const size_t last = key.rfind('.');
        // Refuses an option without "=", without a dot, or with an empty section or name. The dots
        // are searched in the key only, so those in the value don't count.
        if (equals == std::string::npos || first == std::string::npos || first == 0 || last + 1 == key.size())
            return std::nullopt;
        out.append("command line:").push_back('\0');
        // The middle part, dots included, keeps its case: "core.hooksPath=/dev/null" becomes
        // "core.hookspath" and "/dev/null", while "Url.Abc.insteadOf" would become
        // "url.Abc.insteadof".
        out.append(Text::lowercased(key.substr(0, first)))
            .append(key.substr(first, last - first + 1))
            .append(Text::lowercased(key.substr(last + 1)));
        out.push_back('\n');
        out.append(option.substr(equals + 1)).push_back('\0');
    }
    return out;
}

}  // namespace tesset::ConfigOnDisk

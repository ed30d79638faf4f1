/*
 * Builds small AppleScripts that make the Finder trash an item or put it back, runs them through
 * osascript, and reads the item's new path from the output. Both directions share one runner and
 * one way of turning failures into a Problem. Callers need to keep the path returned by trashing,
 * since that is what moving back starts from.
 */
#include "core/trash/finder_trash.h"

#include "core/foundation/display_texts.h"
#include "core/foundation/paths.h"
#include "core/foundation/process_runner.h"
#include "core/foundation/text.h"

namespace tesset {

namespace {

std::string describe(FinderTrash::Problem::Kind kind, const std::string& text) {
    switch (kind) {
        case FinderTrash::Problem::Kind::finder: return "Finder couldn't move it: " + text;
        case FinderTrash::Problem::Kind::cancelled: return "You cancelled, so it stayed.";
        case FinderTrash::Problem::Kind::notAllowed:
            // The \x escapes are the UTF-8 bytes of "›". The space after \xBA ends the escape; a
            // hex digit directly behind it, such as the A of Automation, would be read as part of
            // it.
            return "Mivane isn't allowed to use Finder. Allow it in System Settings \xE2\x80\xBA Privacy & Security "
                   "\xE2\x80\xBA Automation, then try again.";
    }
    return text;
}

const std::string tellFinder = "tell application id \"com.apple.finder\"";

}  // namespace

// The base class is initialised first, so describe reads the text before it is moved into text_.
FinderTrash::Problem::Problem(Kind kind, std::string text)
    : Error(describe(kind, text)), kind_(kind), text_(std::move(text)) {}

FinderTrash::FinderTrash() : runner_(std::make_shared<ProcessRunner>()) {}

// Backslashes must be doubled before quotes are escaped, or the backslashes added for quotes would
// be doubled too. For example, a"b\c becomes "a\"b\\c".
std::string FinderTrash::quoted(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\') escaped += "\\\\";
        else escaped.push_back(c);
    }
    std::string out = "\"";
    for (char c : escaped) {
        if (c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The Finder's delete moves to the Trash, where the item may get another name, so the script
// answers with the resulting path.
std::string FinderTrash::trashScript(const std::filesystem::path& item) {
    return tellFinder + "\n" +                                                          //
           "    set trashed to delete (POSIX file " + quoted(item.string()) + " as alias)\n" +  //
           "    return POSIX path of (trashed as alias)\n" +                                   //
           "end tell";
}

std::string FinderTrash::moveBackScript(const std::filesystem::path& trashed, const std::filesystem::path& original) {
    const std::string name = quoted(Paths::lastComponent(original.string()));
    return tellFinder + "\n" +                                                                        //
           "    set moved to move (POSIX file " + quoted(trashed.string()) + " as alias) to (POSIX file " +  //
           quoted(Paths::parent(original.string())) + " as alias)\n" +                                   //
           "    if name of moved is not " + name + " then set name of moved to " + name + "\n" +           //
           "    return POSIX path of (moved as alias)\n" +                                               //
           "end tell";
}

std::filesystem::path FinderTrash::moveToTrash(const std::filesystem::path& item) { return run(trashScript(item)); }

std::filesystem::path FinderTrash::moveBack(const std::filesystem::path& trashed,
                                            const std::filesystem::path& original) const {
    return run(moveBackScript(trashed, original));
}

std::filesystem::path FinderTrash::run(const std::string& script) const {
    const ProcessResult result = runner_->run("/usr/bin/osascript", {"-e", script}, std::nullopt, {}, 600);
    if (!result.succeeded()) throw problem(result.errorOutput());
    std::string answer = Text::trimmed(result.output());
    while (answer.size() > 1 && answer.back() == '/') answer.pop_back();
    if (!Text::startsWith(answer, "/")) throw Problem::finder("it didn't say where it put it.");
    return answer;
}

FinderTrash::Problem FinderTrash::problem(std::string_view errorOutput) {
    if (Text::contains(errorOutput, "(-128)")) return Problem::cancelled();
    if (Text::contains(errorOutput, "(-1743)") || Text::contains(errorOutput, "(-10004)")) return Problem::notAllowed();
    std::string text = DisplayTexts::shown(Text::trimmed(errorOutput));
    return Problem::finder(text.empty() ? "no reason given." : text);
}

}  // namespace tesset

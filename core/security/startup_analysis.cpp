/*
 * Works out what a launchd item runs and judges whether it deserves attention. A parsed property
 * list is first reduced to a program, its arguments and, for interpreters, a script or inline
 * command. With the signer and script state added by the caller, those parts go into the
 * assessment, which either settles on one verdict early or collects reasons from the signer and
 * location checks. Paths are judged by their text alone; the file system is touched only through
 * the probe and when reading a file's first two bytes.
 */
#include "core/security/startup_analysis.h"

#include "core/foundation/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset::StartupAnalysis {

namespace {

using Text::startsWith;

// Searched in this order, and the first folder holding an executable of that name wins.
const std::vector<std::string> lookupFolders{"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

// The caller must have checked for a leading "~/". Only the tilde is dropped, so "~/bin/x" with
// home /Users/a becomes "/Users/a/bin/x".
std::string expandHome(const std::string& word, const std::filesystem::path& home) {
    return home.string() + word.substr(1);
}

// The last path component, as a file path names it ("/a/b/" gives "b", "/" gives "/").
std::string lastComponent(const std::string& path) {
    // For "/a/b/" the last character that isn't a slash is at 3 and the slash before it at 2, so
    // one character from position 3 is returned.
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? "" : "/";
    size_t slash = path.rfind('/', end);
    return path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

// A missing key and a value that isn't text both give nothing, so callers needn't tell them apart.
std::optional<std::string> textValue(const platform::PropertyList::Dictionary& plist, const std::string& key) {
    auto it = plist.find(key);
    if (it == plist.end() || !it->second.string()) return std::nullopt;
    return *it->second.string();
}

}  // namespace

// Exact names only; versioned ones such as "python3.12" are matched by prefix in command(). The
// set is built on first use and lives until the program ends, so the reference stays valid.
const std::set<std::string>& interpreters() {
    static const std::set<std::string> names{"sh",   "bash", "zsh",       "dash", "ksh",  "csh", "tcsh", "fish",
                                             "python", "python3", "perl", "ruby", "osascript", "node", "php"};
    return names;
}

// Fills the result step by step and returns as soon as nothing more can be learned, so an early
// return still carries what was found up to there. A result without an interpreter means the
// program is run directly.
Command command(const platform::PropertyList::Dictionary& plist, const std::filesystem::path& home,
                const FileProbe& probe) {
    Command result;
    if (auto it = plist.find("ProgramArguments"); it != plist.end()) {
        if (const auto* list = it->second.array()) {
            std::vector<std::string> words;
            bool allText = true;
            for (const auto& value : *list) {
                if (const auto* text = value.string()) {
                    words.push_back(*text);
                } else {
                    allText = false;
                    break;
                }
            }
            // One value that isn't text discards the whole list, since leaving out just that word
            // would shift the meaning of the others.
            if (allText) result.arguments = std::move(words);
        }
    }
    // The Program key takes precedence; the first argument stands in only when that key is absent
    // or not text.
    std::optional<std::string> program = textValue(plist, "Program");
    if (!program && !result.arguments.empty()) program = result.arguments.front();
    if (!program) return result;

    if (startsWith(*program, "~/")) program = expandHome(*program, home);
    // Only a bare name is looked up. If no folder has it, the name stays as written and the item
    // still has a program.
    if (program->find('/') == std::string::npos) {
        for (const auto& folder : lookupFolders) {
            std::string candidate = folder + "/" + *program;
            if (probe.isExecutableFile(candidate)) {
                program = candidate;
                break;
            }
        }
    }
    result.program = program;

    std::string name = lastComponent(*program);
    std::vector<std::string> rest;
    if (result.arguments.size() > 1) rest.assign(result.arguments.begin() + 1, result.arguments.end());

    // Looks through env to the command it starts, skipping options and NAME=value words. "env
    // LANG=C python3 /x.py" leaves the name python3 and the rest "/x.py", while the reported
    // program stays env. If no such word follows, the name remains env and no interpreter is
    // reported.
    if (name == "env") {
        for (size_t i = 0; i < rest.size(); ++i) {
            if (!startsWith(rest[i], "-") && rest[i].find('=') == std::string::npos) {
                name = lastComponent(rest[i]);
                rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                break;
            }
        }
    }

    if (!interpreters().contains(name) && !startsWith(name, "python3")) return result;
    result.interpreter = name;
    for (size_t i = 0; i < rest.size(); ++i) {
        // The word after the flag is the code itself, so no script is searched for. A flag at the
        // very end has no code and falls through to the script search.
        if (rest[i] == "-c" || rest[i] == "-e") {
            if (i + 1 < rest.size()) {
                result.inlineCommand = rest[i + 1];
                return result;
            }
            break;
        }
    }
    // With -m Python runs a module, so a path among the words is an argument to it and must not be
    // taken for the script.
    if (startsWith(name, "python")) {
        for (const auto& word : rest) {
            if (word == "-m") return result;
        }
    }
    // Options and relative names are passed over, because only an absolute or home path can be
    // located without knowing the working folder. "python3 -u /x.py" gives "/x.py"; "sh run.sh"
    // gives no script.
    for (const auto& word : rest) {
        if (startsWith(word, "/")) {
            result.script = word;
            break;
        }
        if (startsWith(word, "~/")) {
            result.script = expandHome(word, home);
            break;
        }
    }
    return result;
}

// Finds the app that an open command launches, starting at index 1 because the first word is the
// command itself. The first word that settles the question ends the search.
std::optional<std::string> openedApp(const std::vector<std::string>& arguments, const FileProbe& probe) {
    auto resolve = [&](const std::string& word) -> std::optional<std::string> {
        if (startsWith(word, "/")) return word;
        std::string bundle = Text::endsWith(word, ".app") ? word : word + ".app";
        // "Notes" is tried as "Notes.app" in each folder in turn. A name found in none of them
        // gives nothing rather than a guess.
        for (const char* folder : {"/Applications", "/System/Applications", "/Applications/Utilities"}) {
            std::string candidate = std::string(folder) + "/" + bundle;
            if (probe.exists(candidate)) return candidate;
        }
        return std::nullopt;
    };
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // Everything after --args is meant for the opened app, so a path there isn't the app.
        if (word == "--args") return std::nullopt;
        if (word == "-a" && i + 1 < arguments.size()) return resolve(arguments[i + 1]);
        // The word after -b is a bundle identifier, not a path, so both words are skipped.
        if (word == "-b" && i + 1 < arguments.size()) {
            ++i;
            continue;
        }
        if (startsWith(word, "/")) return word;
    }
    return std::nullopt;
}

bool isScript(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer. The type is then checked on
    // the open descriptor, so the file tested is the one read even if the path changes meanwhile.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool answer = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char bytes[2];
        size_t got = 0;
        // A read may be interrupted or deliver a single byte, so it repeats until two have
        // arrived. End of file or an error stops it, and a file shorter than two bytes is no
        // script.
        while (got < 2) {
            ssize_t n = ::read(fd, bytes + got, 2 - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        answer = got == 2 && bytes[0] == '#' && bytes[1] == '!';
    }
    ::close(fd);
    return answer;
}

// Gives nothing for kinds that raise no signature concern and for those that assess() words
// itself, such as a missing program.
std::optional<std::string> signerConcern(const Signer& signer) {
    switch (signer.kind) {
        case Signer::Kind::otherCertificate:
            return "Its program is signed with a certificate that isn't for distributing apps (" +
                   signer.name.value_or("unknown") + ").";
        case Signer::Kind::broken: return "Its program changed after it was signed (" + signer.text + ").";
        case Signer::Kind::adHoc: return "Its program is signed without a certificate, so no known developer vouches for it.";
        case Signer::Kind::unsignedCode: return "Its program isn't signed, so no known developer vouches for it.";
        default: return std::nullopt;
    }
}

std::optional<std::string> developerTool(const std::string& path, const std::filesystem::path& home) {
    const std::string h = home.string();
    struct Row {
        std::string prefix;
        const char* name;
    };
    // Each prefix ends in a slash so that it matches whole folder names: "/opt/homebrew2/x" is not
    // taken for Homebrew.
    const std::vector<Row> prefixes{
        {"/opt/homebrew/", "Homebrew"},  {"/usr/local/Cellar/", "Homebrew"}, {"/usr/local/opt/", "Homebrew"},
        {"/usr/local/Homebrew/", "Homebrew"}, {h + "/.cargo/", "Rust (cargo)"}, {h + "/go/bin/", "Go"},
        {h + "/.rbenv/", "rbenv"},       {h + "/.pyenv/", "pyenv"},         {h + "/.nvm/", "nvm"},
        {h + "/.volta/", "Volta"},
    };
    for (const auto& row : prefixes) {
        if (startsWith(path, row.prefix)) return row.name;
    }
    if (Text::contains(path, "/node_modules/")) return "a Node package";
    if (Text::contains(path, "/.venv/") || Text::contains(path, "/venv/")) return "a Python environment";
    return std::nullopt;
}

std::optional<std::string> locationConcern(const std::string& path, const std::filesystem::path& home) {
    // On macOS /tmp and /var are links into /private. The path is compared as text without
    // resolving links, so both spellings are listed.
    for (const char* prefix : {"/tmp/", "/private/tmp/", "/var/tmp/", "/private/var/tmp/", "/var/folders/", "/private/var/folders/"}) {
        if (startsWith(path, prefix)) {
            return "It runs from a temporary folder (" + path + "), where apps don't install themselves.";
        }
    }
    if (startsWith(path, "/Users/Shared/")) return "It runs from /Users/Shared, a folder any user can write to.";
    if (startsWith(path, home.string() + "/Downloads/")) return "It runs from your Downloads folder.";
    std::vector<std::string> pieces;
    size_t start = 0;
    // Splits the path at its slashes and drops empty pieces. "/Users/a/.cache/run" gives Users, a,
    // .cache and run.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // The last piece is the file itself, and only folders are judged, so a hidden file in an
    // ordinary folder passes. In the example above, .cache is what gets reported.
    if (!pieces.empty()) pieces.pop_back();
    for (const auto& piece : pieces) {
        if (startsWith(piece, ".")) {
            return "It runs from a hidden folder (" + piece + "), which apps rarely use for programs.";
        }
    }
    return std::nullopt;
}

// The order decides the verdict. Conditions that settle the matter alone return first, then
// developer tools, then a missing script; only after that are several reasons collected together.
Assessment assess(const AssessInput& in) {
    if (in.emptySettings) {
        return Assessment::worthALook(
            {"Its settings file is empty, so it does nothing. Usually left behind by an app's updater or uninstaller."});
    }
    if (!in.program) return Assessment::worthALook({"Its settings don't say what to run."});
    const std::string& program = *in.program;
    switch (in.signer.kind) {
        case Signer::Kind::privateFolder:
            return Assessment::worthALook({"Its program is in " + in.signer.text +
                                           ". Mivane never opens files there, so it couldn't check who signed it."});
        // The dereference relies on signerConcern() having a sentence for broken signatures.
        case Signer::Kind::broken: return Assessment::worthALook({*signerConcern(in.signer)});
        case Signer::Kind::missing:
            return Assessment::worthALook({"Its program isn't there any more (" + program +
                                           "), so it does nothing. Usually left behind by an app you removed."});
        case Signer::Kind::unreadable:
            return Assessment::notChecked("Only an administrator can read its program, so its signature wasn't checked.");
        default: break;
    }
    // The script's path decides when there is one: /bin/sh running a file under /opt/homebrew/
    // counts as Homebrew. Broken or missing programs have already returned, so they never get this
    // verdict.
    if (auto tool = developerTool(in.script ? *in.script : program, in.home)) return Assessment::developerTool(*tool);
    if (in.script && in.scriptState.kind == ScriptState::Kind::missing) {
        return Assessment::worthALook({"Its script isn't there any more (" + *in.script +
                                       "), so it does nothing. Usually left behind by an app you removed."});
    }

    std::vector<std::string> reasons;
    if (auto place = locationConcern(program, in.home)) reasons.push_back(*place);
    // A script used as the program gets a sentence of its own in place of the general one about
    // unsigned programs, so the two never appear together.
    if (in.isScript && in.signer.kind == Signer::Kind::unsignedCode) {
        reasons.push_back("It runs a script (" + program + "). Scripts aren't signed, so no known developer vouches for it.");
    } else if (auto concern = signerConcern(in.signer)) {
        reasons.push_back(*concern);
    }
    const std::string interpreter = in.interpreter.value_or("an interpreter");
    if (in.script) {
        if (auto place = locationConcern(*in.script, in.home)) {
            std::string text = *place;
            // Rewords the location sentence so it speaks of the script: "It runs from your
            // Downloads folder." becomes "Its script is in your Downloads folder." A sentence with
            // another opening is kept unchanged.
            const std::string from = "It runs from";
            if (startsWith(text, from)) text = "Its script is in" + text.substr(from.size());
            reasons.push_back(text);
        }
        if (in.scriptState.kind == ScriptState::Kind::privateFolder) {
            reasons.push_back("It runs a script in " + in.scriptState.area + " with " + interpreter +
                              ". Mivane never opens files there, so it couldn't check it.");
        } else {
            reasons.push_back("It runs a script (" + *in.script + ") with " + interpreter +
                              ". Scripts aren't signed, so no known developer vouches for it.");
        }
    } else if (in.interpreter && !in.inlineCommand) {
        // Covers cases like "sh run.sh", where command() recognized the interpreter but found
        // neither a path nor inline code.
        reasons.push_back("It runs " + *in.interpreter + " without naming a script file, so Mivane can't tell what it runs.");
    }
    if (in.inlineCommand) {
        reasons.push_back("It runs a command written into its settings rather than a program, which apps rarely do: " +
                          *in.inlineCommand);
    }
    // Only an item without a single reason is reported as trusted, under its signer's label.
    if (reasons.empty()) return Assessment::trusted(in.signer.label());
    return Assessment::worthALook(std::move(reasons));
}

}  // namespace tesset::StartupAnalysis

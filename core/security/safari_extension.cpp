/*
 * Finds Safari extensions in the plug-in dump of lsregister and judges them. scan runs the tool,
 * parse cuts the text into records and keeps those at a known Safari extension point, and scan
 * then filters them by identifier, existence and repeated path. Extensions that pass go to the
 * signer check, and its result and the parent app's folder supply the reasons. With no reason the
 * extension is trusted; otherwise it is worth a look.
 */
#include "core/security/safari_extension.h"

#include "core/foundation/text.h"
#include "core/security/startup_analysis.h"

#include <set>
#include <sys/stat.h>

namespace tesset {

std::string SafariExtension::title() const {
    if (parentName) return *parentName;
    // Without a parent name the bundle's file name serves, so "/A/Foo.appex" gives "Foo".
    return std::filesystem::path(path).stem().string();
}

namespace SafariExtensions {

// The keys double as parse's filter: a record whose extension point isn't listed here is dropped.
const std::map<std::string, std::string>& kinds() {
    static const std::map<std::string, std::string> table{
        {"com.apple.Safari.web-extension", "web extension"},
        {"com.apple.Safari.extension", "app extension"},
        {"com.apple.Safari.content-blocker", "content blocker"},
    };
    return table;
}

std::string withoutReference(const std::string& text) {
    // Searching from the end keeps earlier brackets: "Notes (Beta) (0x1a2b)" gives "Notes (Beta)".
    size_t at = text.rfind(" (0x");
    if (at != std::string::npos && Text::endsWith(text, ")")) return text.substr(0, at);
    return text;
}

std::vector<SafariExtension> parse(const std::string& output) {
    std::vector<SafariExtension> found;
    std::map<std::string, std::string> fields;
    // Turns the collected fields into at most one extension, then clears them even when the record
    // is rejected, so no value leaks into the next record.
    auto finish = [&] {
        auto value = [&](const char* key) -> const std::string* {
            auto it = fields.find(key);
            return it == fields.end() ? nullptr : &it->second;
        };
        const std::string* point = value("extension point ID");
        const std::string* identifier = value("identifier");
        const std::string* path = value("path");
        if (value("plugin id") && point && identifier && path) {
            auto kind = kinds().find(withoutReference(*point));
            if (kind != kinds().end()) {
                SafariExtension extension;
                extension.identifier = *identifier;
                extension.path = withoutReference(*path);
                extension.kind = kind->second;
                const std::string marker = ".app/Contents/PlugIns/";
                // "/Applications/Foo.app/Contents/PlugIns/Bar.appex" gives
                // "/Applications/Foo.app". Elsewhere parentApp stays empty and scan skips the
                // location test.
                if (size_t at = extension.path.find(marker); at != std::string::npos) {
                    extension.parentApp = extension.path.substr(0, at) + ".app";
                }
                if (const std::string* version = value("version")) {
                    size_t begin = version->find_first_not_of(' ');
                    // Keeps the first word: "1.4 (22)" gives "1.4". With no space after it, the
                    // huge count is clipped by substr to the end of the text.
                    if (begin != std::string::npos) extension.version = version->substr(begin, version->find(' ', begin) - begin);
                }
                if (const std::string* parent = value("parent")) extension.parentName = withoutReference(*parent);
                if (const std::string* team = value("teamID")) extension.teamID = *team;
                found.push_back(std::move(extension));
            }
        }
        fields.clear();
    };
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        if (Text::startsWith(line, "-----")) {
            finish();
            continue;
        }
        // Indented lines are skipped so that nested details can't pass for fields of the record.
        if (line.front() == ' ' || line.front() == '\t') continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Splitting at the first colon leaves later colons in the value, and emplace keeps the
        // first value when a key repeats.
        fields.emplace(line.substr(0, colon), Text::trimmed(line.substr(colon + 1)));
    }
    // The last record may have no dashed line after it, so it is closed here; with no fields this
    // adds nothing.
    finish();
    return found;
}

namespace {

std::optional<std::string> signerReason(const Signer& signer) {
    switch (signer.kind) {
        case Signer::Kind::otherCertificate:
            return "It's signed with a certificate that isn't for distributing apps (" + signer.name.value_or("unknown") + ").";
        case Signer::Kind::broken: return "It changed after it was signed (" + signer.text + ").";
        case Signer::Kind::adHoc: return "It's signed without a certificate, so no known developer vouches for it.";
        case Signer::Kind::unsignedCode: return "It isn't signed, so no known developer vouches for it.";
        default: return std::nullopt;
    }
}

std::string replacingAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched
    // words can't loop forever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::vector<SafariExtension> scan(const CommandRunning& runner, const std::filesystem::path& home,
                                  const SignerCheck& signer, const ExistsCheck& exists) {
    ProcessResult result = runner.run(lsregister, {"-dump", "Plugin"}, timeout);
    // A dump that timed out or was cut off counts as no extensions, not as a partial list.
    if (result.timedOut || !result.outputComplete) return {};
    auto present = exists ? exists : [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    };
    std::vector<SafariExtension> kept;
    std::set<std::string> paths;
    for (auto& extension : parse(result.output())) {
        // The path is recorded last, so an entry dropped by the first two tests doesn't claim it.
        // Of several with one path, the first to pass wins.
        if (Text::startsWith(extension.identifier, "com.apple.") || !present(extension.path) ||
            !paths.insert(extension.path).second) {
            continue;
        }
        extension.signer = signer(extension.path);
        std::vector<std::string> reasons;
        if (auto reason = signerReason(extension.signer)) reasons.push_back(*reason);
        if (extension.parentApp) {
            // The concern is about the containing app, not the extension itself, so its wording is
            // changed to match.
            if (auto place = StartupAnalysis::locationConcern(*extension.parentApp + "/", home)) {
                reasons.push_back(replacingAll(*place, "It runs from", "Its app is in"));
            }
        }
        extension.assessment = reasons.empty() ? Assessment::trusted(extension.signer.label())
                                               : Assessment::worthALook(std::move(reasons));
        kept.push_back(std::move(extension));
    }
    return kept;
}

}  // namespace SafariExtensions

}  // namespace tesset

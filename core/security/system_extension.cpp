/*
 * Lists the Mac's system extensions, finds the app that carries each one and judges the result.
 * The scan runs the listing tool, parse turns its tab-separated table into records, and the
 * folders of the given apps are then searched for matching extension bundles. In the table the
 * category stands in a heading above its rows, so parse carries it from line to line.
 */
#include "core/security/system_extension.h"

#include "core/foundation/file_system.h"
#include "core/foundation/text.h"

#include <map>

namespace tesset {

// Matches the full category identifier; an unknown one is shown as it is instead of being guessed
// at.
std::string SystemExtension::kind() const {
    if (category == "com.apple.system_extension.network_extension") {
        return "Network extension: it can see, filter or redirect this Mac's network traffic (VPNs, firewalls and "
               "content filters work this way).";
    }
    if (category == "com.apple.system_extension.endpoint_security") {
        return "Endpoint Security extension: it can watch every program that starts and every file that's opened "
               "(security and monitoring tools work this way).";
    }
    if (category == "com.apple.system_extension.driver_extension") return "Driver extension: it drives a device.";
    return "System extension (" + category + ").";
}

namespace SystemExtensions {

namespace {

// Keeps empty pieces, unlike a split that skips them, so a blank column doesn't shift those after
// it.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

std::string trimmedOf(const std::string& text, const char* characters) {
    size_t begin = text.find_first_not_of(characters);
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(characters) - begin + 1);
}

}  // namespace

std::vector<SystemExtension> parse(const std::string& output) {
    std::vector<SystemExtension> records;
    std::string category;
    std::optional<std::string> advice;
    for (const auto& line : split(output, '\n')) {
        if (line.empty()) continue;
        if (Text::startsWith(line, "--- ")) {
            std::string text = line.substr(4);
            // Without a space find returns npos, and substr then takes the whole text as the
            // category.
            category = text.substr(0, text.find(' '));
            // From the first opening to the last closing parenthesis, so advice that has
            // parentheses inside stays whole. A heading without any clears the advice, or the
            // previous section's would stick to the new rows.
            size_t open = text.find('('), close = text.rfind(')');
            advice = open != std::string::npos && close != std::string::npos && open < close
                         ? std::optional<std::string>(text.substr(open + 1, close - open - 1))
                         : std::nullopt;
            continue;
        }
        auto columns = split(line, '\t');
        // Leaves out short lines, rows before the first heading and the row of column titles.
        if (columns.size() < 6 || category.empty() || columns[0] == "enabled") continue;
        SystemExtension record;
        record.enabled = columns[0].find('*') != std::string::npos;
        record.active = columns[1].find('*') != std::string::npos;
        std::string team = Text::trimmed(columns[2]);
        // A dash stands for no team; teamID then stays absent, which scan reports as a reason to
        // look.
        if (!team.empty() && team != "-") record.teamID = team;
        const std::string& identity = columns[3];
        size_t open = identity.rfind('(');
        if (open != std::string::npos && Text::endsWith(identity, ")")) {
            record.bundleID = Text::trimmed(identity.substr(0, open));
            // For "com.example.net (1.2/3)" the parenthesis is at 16 of 23 characters, so 23 - 16
            // - 2 = 5 characters remain: "1.2/3".
            record.version = identity.substr(open + 1, identity.size() - open - 2);
        } else {
            record.bundleID = identity;
        }
        record.name = columns[4];
        // "[activated enabled]" becomes "activated enabled".
        record.state = trimmedOf(columns[5], "[] ");
        record.category = category;
        record.howToChange = advice;
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<SystemExtension> scan(const CommandRunning& runner, const std::vector<std::filesystem::path>& apps) {
    ProcessResult result = runner.run(tool, {"list"}, timeout);
    // A listing that was cut short is dropped whole, as a partial one would look complete. An
    // empty result can therefore mean no extensions or no usable answer.
    if (result.timedOut || !result.outputComplete) return {};
    auto records = parse(result.output());
    std::map<std::string, std::filesystem::path> carriers;
    for (const auto& app : apps) {
        for (const auto& entry : FileSystem::children(app / "Contents" / "Library" / "SystemExtensions")) {
            // Relies on the bundle being named after its identifier:
            // com.example.net.systemextension is filed under com.example.net. If two apps carry
            // the same one, the later app in the list wins.
            if (entry.extension() == ".systemextension") carriers[entry.stem().string()] = app;
        }
    }
    for (auto& record : records) {
        if (auto it = carriers.find(record.bundleID); it != carriers.end()) record.app = it->second;
        std::vector<std::string> reasons;
        if (!record.teamID) {
            reasons.push_back("It isn't signed by a known developer team. macOS allows that only with system extension "
                              "developer mode on.");
        }
        if (!record.app && record.state.find("activated") != std::string::npos) {
            reasons.push_back("Mivane didn't find the app it came with in Applications. Apps usually keep it there; if "
                              "you removed the app, this may be left over.");
        }
        // A missing team always adds a reason above, so the team is present whenever the first
        // branch is taken. Both reasons can apply at once and are then shown together.
        record.assessment = reasons.empty() ? Assessment::trusted("team " + record.teamID.value_or(""))
                                            : Assessment::worthALook(std::move(reasons));
    }
    return records;
}

}  // namespace SystemExtensions

}  // namespace tesset

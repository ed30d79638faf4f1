#pragma once
#include "core/scan/scan_context.h"

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// Offers extension folders a code editor left behind: older copies of extensions it uses and folders
// it marked for removal. Folders any of the editor's profiles lists are never offered.
struct EditorExtensionsRule : CleanupRule {
    struct Editor {
        std::string name;        // for people
        std::string extensions;  // the extensions folder, relative to the home folder
        std::string support;     // its folder under ~/Library/Application Support, where the profiles live
        std::string process;     // the running editor's process name

        bool operator==(const Editor&) const = default;
    };

    // One extension folder: "publisher.name-1.2.3", optionally followed by a platform suffix.
    struct Folder {
        std::string name;     // as found on disk
        std::string id;       // publisher "." name, lower-cased
        std::string version;  // three dot-separated numbers, as written

        // Group 1 the identifier, group 2 the version, group 3 an optional platform suffix.
        static const std::regex& pattern();
        // Absent for a name the pattern does not match.
        static std::optional<Folder> parse(const std::string& name);

        bool operator==(const Folder&) const = default;
    };

    static inline const std::string ruleID = "editor.extensions";

    std::vector<Editor> editors;

    explicit EditorExtensionsRule(std::vector<Editor> editors = table());

    // The known editors, in the order their items come.
    static const std::vector<Editor>& table();

    // The lower-cased folder names one "extensions.json" lists; absent when it can't be understood
    // (not a JSON array of objects, or an entry without a usable location).
    static std::optional<std::set<std::string>> folders(std::string_view registry);

    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset

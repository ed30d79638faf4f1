#pragma once
#include "core/scan/cleanup_item.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// A folder in which an everyday application keeps data it can make or fetch again.
struct EverydayPlace {
    std::string app;                     // as shown to people
    std::string relative;                // relative to the home folder
    std::string what;                    // what the folder holds, a few lower-case words
    Comeback comeback = Comeback::byItself;
    std::string back;                    // sentence: how it comes back
    std::vector<std::string> processes;  // must not run while the folder is moved; may be empty
    bool inClean = false;                // whether the everyday apps' rule offers it
    bool recommended = false;

    // What the folder is and how it comes back, with quit advice when it names processes.
    std::string line() const;

    bool operator==(const EverydayPlace&) const = default;
};

namespace EverydayPlaces {

// Every known place, in order; the rule offers only those `inClean`.
const std::vector<EverydayPlace>& all();
// The three web-engine cache folders ("Cache", "Code Cache", "GPUCache") of an app's support folder.
std::vector<EverydayPlace> electron(const std::string& app, const std::string& folder, const std::string& process);
// The first place the URL is or lies inside, comparing protection keys (links resolved, case folded).
std::optional<EverydayPlace> place(const std::filesystem::path& url, const std::filesystem::path& home);

}  // namespace EverydayPlaces

}  // namespace tesset

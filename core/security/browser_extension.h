/*
 * Describes one installed browser extension and declares the scan that collects such records from
 * a home folder. Chromium-family browsers and Firefox have readers of their own, yet both return
 * the same type, so callers can list the results together. What is found in an extension travels
 * as pairs of a reason in words and a scoring factor, and the constructor takes the whole list at
 * once.
 */
#pragma once
#include "core/security/concern.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesset {

// One extension installed in a Chromium-family browser or in Firefox.
struct BrowserExtension {
    std::string browser;
    std::string profile;
    std::string identifier;
    std::string name;
    std::optional<std::string> version;
    std::optional<bool> isOn;  // Firefox only
    // An empty list means there is nothing to report: isWorthALook tests this list alone, not the
    // points in concern.
    std::vector<std::string> reasons;
    Concern concern;
    std::string manage;

    using Found = std::vector<std::pair<std::string, Concern::Factor>>;
    BrowserExtension() = default;
    BrowserExtension(std::string browser, std::string profile, std::string identifier, std::string name,
                     std::optional<std::string> version, std::optional<bool> isOn, const Found& found, std::string manage);

    // The profile is part of the key, so one extension installed in two profiles gives two ids,
    // such as "B|P1|x" and "B|P2|x".
    std::string id() const { return browser + "|" + profile + "|" + identifier; }
    bool isWorthALook() const { return !reasons.empty(); }
    bool operator==(const BrowserExtension&) const = default;
};

// Reads the browsers' profile folders directly; starts no browser, runs no tool, writes nothing.
namespace BrowserExtensions {

struct Chromium {
    std::string browser;
    std::string dataFolder;  // relative to ~/Library/Application Support
    std::string manage;
};
const std::vector<Chromium>& chromium();
const std::set<std::string>& storeHosts();
inline constexpr const char* firefoxManage = "about:addons";
// Small files are read only below this size.
inline constexpr int64_t smallFileLimit = 8388608;

std::vector<BrowserExtension> scan(const std::filesystem::path& home);
std::vector<BrowserExtension> chromiumExtensions(const std::filesystem::path& extensionsFolder, const std::string& browser,
                                                 const std::string& profile, const std::string& manage);
// Takes content already held in memory, unlike chromiumExtensions, which is given a folder.
std::vector<BrowserExtension> firefoxExtensions(std::string_view data, const std::string& profile);
std::string localized(const std::string& text, const std::filesystem::path& folder,
                      const std::optional<std::string>& defaultLocale);
BrowserExtension::Found chromiumReasons(const nlohmann::json& manifest);
BrowserExtension::Found permissionReasons(const std::vector<std::string>& permissions, bool everySite);

}  // namespace BrowserExtensions

}  // namespace tesset

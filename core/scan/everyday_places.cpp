/*
 * Holds the table of folders where everyday applications keep data they can make or fetch again,
 * and answers which of them a path belongs to. The table is built once, on first use, and shared
 * by reference from then on. `EverydayAppRule` walks it to offer the places marked `inClean`,
 * while `place` also matches those that aren't offered. Table order matters to both: it sets the
 * order of the rule's items and which place wins a lookup.
 */
#include "core/scan/everyday_places.h"

#include "core/foundation/protection_policy.h"

namespace tesset {

// For Slack's cache this gives "Slack's cache. Slack makes it again as you use it. Quit Slack
// first." A place without processes gets no quit advice here, so the Adobe entries carry theirs in
// `back`.
std::string EverydayPlace::line() const {
    std::string text = app + "'s " + what + ". " + back;
    if (!processes.empty()) text += " Quit " + app + " first.";
    return text;
}

namespace EverydayPlaces {

// The shown name and the folder are separate because they can differ: "Discord" keeps its data in
// "discord". The fields are filled by position, so reordering `EverydayPlace` means changing this
// and the table below.
std::vector<EverydayPlace> electron(const std::string& app, const std::string& folder, const std::string& process) {
    std::vector<EverydayPlace> places;
    for (const char* sub : {"Cache", "Code Cache", "GPUCache"}) {
        places.push_back({app, "Library/Application Support/" + folder + "/" + sub, "cache", Comeback::byItself,
                          app + " makes it again as you use it.", {process}, true, true});
    }
    return places;
}

const std::vector<EverydayPlace>& all() {
    // Initialising a local static is thread-safe, and the reference returned stays valid until the
    // program exits.
    static const std::vector<EverydayPlace> places = [] {
        const std::string chrome = "Chrome downloads it again unless On-device AI is off in its settings.";
        const std::string adobe =
            "Premiere Pro and After Effects make it again when they open a project, which takes time. Quit them first.";
        const std::string models = "Download a model again when you want it.";
        const std::string sounds = "Remove them in System Settings \u203A General \u203A Storage \u203A Music Creation.";
        std::vector<EverydayPlace> out = electron("Slack", "Slack", "Slack");
        for (auto& place : electron("Discord", "discord", "Discord")) out.push_back(std::move(place));
        // The last two values of a row are `inClean` and `recommended`. Rows with false for both,
        // such as Steam's games, are there for `place` to recognise; the rule skips them.
        const std::vector<EverydayPlace> rest{
            {"Spotify", "Library/Application Support/Spotify/PersistentCache", "streaming cache", Comeback::byItself,
             "Spotify saves it again as you listen. Songs saved for offline may need downloading again.",
             {"Spotify"}, true, false},
            {"Chrome", "Library/Application Support/Google/Chrome/OptGuideOnDeviceModel", "on-device AI model",
             Comeback::download, chrome, {"Google Chrome"}, true, false},
            {"Chrome", "Library/Application Support/Google/Chrome/Default/OptGuideOnDeviceModel",
             "on-device AI model", Comeback::download, chrome, {"Google Chrome"}, true, false},
            {"Adobe", "Library/Application Support/Adobe/Common/Media Cache Files", "media cache", Comeback::byItself,
             adobe, {}, true, false},
            {"Adobe", "Library/Application Support/Adobe/Common/Media Cache", "media cache index", Comeback::byItself,
             adobe, {}, true, false},
            {"Ollama", ".ollama/models", "AI models", Comeback::download, models, {"ollama", "Ollama"}, true, false},
            {"LM Studio", ".lmstudio/models", "AI models", Comeback::download, models, {"LM Studio"}, true, false},
            {"Steam", "Library/Application Support/Steam/steamapps/common", "installed games", Comeback::download,
             "Uninstall them in Steam, which can download them again.", {}, false, false},
            {"GarageBand", "Library/Application Support/GarageBand", "sounds", Comeback::download, sounds, {}, false,
             false},
            {"Logic", "Library/Application Support/Logic", "sounds", Comeback::download, sounds, {}, false, false},
            {"DaVinci Resolve", "Movies/CacheClip", "render cache", Comeback::byItself,
             "Resolve makes it again as you edit, which takes time.", {}, false, false},
        };
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }();
    return places;
}

// A path deep inside a place counts too: a file under "Library/Application Support/Slack/Cache" in
// the home folder gives Slack's "Cache" place. The result is a copy, absent when no place matches.
std::optional<EverydayPlace> place(const std::filesystem::path& url, const std::filesystem::path& home) {
    const std::string key = ProtectionPolicy::key(url);
    for (const EverydayPlace& candidate : all()) {
        const std::string placeKey = ProtectionPolicy::key(home / candidate.relative / "");
        if (key == placeKey || ProtectionPolicy::isInsideKey(key, placeKey)) return candidate;
    }
    return std::nullopt;
}

}  // namespace EverydayPlaces

}  // namespace tesset

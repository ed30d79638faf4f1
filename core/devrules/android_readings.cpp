/*
 * Gathers the facts the Android rule decides on: where the SDK and the emulators live, which
 * emulators exist and which system image each names, which images are installed, and which
 * emulators are running. emulators() asks systemImage() about each emulator, which goes through
 * iniValues() and normalized(), so that an image named in a config file can be compared as text
 * with the paths systemImages() builds. Trouble while reading isn't reported as an error; it shows
 * up as an absent value or a shorter list.
 */
#include "core/devrules/android_rule.h"
#include "core/devrules/rule_text.h"
#include "core/devrules/small_file.h"
#include "core/devrules/tool_folder.h"
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/scan/process_list.h"

#include <sys/stat.h>

namespace tesset {

namespace {

// A path whose status can't be read is of no kind, so callers skip it just like an entry of the
// wrong type.
bool isKind(const std::filesystem::path& path, mode_t kind) {
    auto status = FileSystem::status(path);
    return status && (status->st_mode & S_IFMT) == kind;
}

std::string trimmedSpacesAndTabs(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

}  // namespace

AndroidRule::AndroidRule(Environment environment_, RunningEmulators runningEmulators_)
    : environment(std::move(environment_)), runningEmulators(std::move(runningEmulators_)) {
    // The default argument covers only a caller that passes nothing. An empty function passed on
    // purpose is replaced here, as calling it would throw.
    if (!runningEmulators) runningEmulators = runningEmulatorNames;
}

std::filesystem::path AndroidRule::sdkRoot(const std::filesystem::path& home) const {
    if (auto folder = absoluteFolder(environment, "ANDROID_HOME")) return *folder;
    if (auto folder = absoluteFolder(environment, "ANDROID_SDK_ROOT")) return *folder;
    return home / "Library/Android/sdk";
}

std::filesystem::path AndroidRule::avdHome(const std::filesystem::path& home) const {
    if (auto folder = absoluteFolder(environment, "ANDROID_AVD_HOME")) return *folder;
    // ANDROID_USER_HOME names the folder above the emulators, so "avd" is added; ANDROID_AVD_HOME
    // is taken as it stands.
    if (auto folder = absoluteFolder(environment, "ANDROID_USER_HOME")) return *folder / "avd";
    return home / ".android/avd";
}

std::map<std::string, std::string> AndroidRule::iniValues(const std::filesystem::path& file,
                                                          const std::set<std::string>& keys) {
    std::map<std::string, std::string> values;
    auto bytes = readSmallFile(file, 999'999);
    if (!bytes) return values;
    for (const std::string& line : RuleText::lines(Text::repairUTF8(*bytes))) {
        // Splits at the first '=' only, so a value may contain more of them: "a = b=c" gives the
        // key "a" and the value "b=c".
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = trimmedSpacesAndTabs(std::string_view(line).substr(0, equals));
        if (keys.contains(key)) values[key] = trimmedSpacesAndTabs(std::string_view(line).substr(equals + 1));
    }
    return values;
}

// "system-images/android-34/google_apis/arm64-v8a/" loses its last slash and then equals the text
// systemImages() builds for that folder. Without this step an image in use would look unused.
std::string AndroidRule::normalized(std::string_view text) {
    std::string out = trimmedSpacesAndTabs(text);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::optional<std::string> AndroidRule::systemImage(const std::filesystem::path& emulatorFolder) {
    auto values = iniValues(emulatorFolder / "config.ini", {"image.sysdir.1"});
    auto it = values.find("image.sysdir.1");
    // A key with nothing after it counts as unknown, just like a missing key. candidates() then
    // keeps the images, because it can't tell which one this emulator needs.
    if (it == values.end() || it->second.empty()) return std::nullopt;
    return normalized(it->second);
}

std::vector<AndroidEmulator> AndroidRule::emulators(const std::filesystem::path& avdFolder) {
    // Keyed by name, which leaves one entry for each emulator and puts the result in name order.
    std::map<std::string, AndroidEmulator> found;
    const std::vector<std::filesystem::path> entries = FileSystem::children(avdFolder);
    for (const auto& entry : entries) {
        if (entry.extension() != ".ini" || !isKind(entry, S_IFREG)) continue;
        const std::string name = entry.stem().string();
        auto values = iniValues(entry, {"path"});
        std::filesystem::path folder = avdFolder / (name + ".avd");
        // Only an absolute "path" replaces the default folder, "<name>.avd" beside the .ini file;
        // a relative one is ignored.
        if (auto it = values.find("path"); it != values.end() && it->second.starts_with("/")) folder = it->second;
        // An .ini file whose data folder is gone gives no emulator here. If "<name>.avd" still
        // exists in this folder, the second loop picks it up.
        if (!isKind(folder, S_IFDIR)) continue;
        found[name] = {name, folder, systemImage(folder)};
    }
    for (const auto& entry : entries) {
        if (entry.extension() != ".avd" || !isKind(entry, S_IFDIR)) continue;
        const std::string name = entry.stem().string();
        if (!found.contains(name)) found[name] = {name, entry, systemImage(entry)};
    }
    std::vector<AndroidEmulator> out;
    for (auto& [name, emulator] : found) out.push_back(std::move(emulator));
    return out;
}

// Goes exactly three folders deep. The results are relative to the SDK, so a caller can both join
// them to the SDK path and compare them with an emulator's image.
std::vector<std::string> AndroidRule::systemImages(const std::filesystem::path& sdk) {
    std::vector<std::string> images;
    for (const auto& api : FileSystem::children(sdk / "system-images")) {
        if (!isKind(api, S_IFDIR)) continue;
        for (const auto& tag : FileSystem::children(api)) {
            if (!isKind(tag, S_IFDIR)) continue;
            for (const auto& abi : FileSystem::children(tag))
                if (isKind(abi, S_IFDIR))
                    images.push_back("system-images/" + api.filename().string() + "/" + tag.filename().string() + "/" +
                                     abi.filename().string());
        }
    }
    return images;
}

std::set<std::string> AndroidRule::runningEmulatorNames() {
    std::set<std::string> names;
    for (const auto& process : ProcessList::all()) {
        // A wrapper script under the emulator's name counts as well (its process is the interpreter's).
        const auto emulatorNamed = [](const std::string& name) {
            return name.starts_with("qemu-system") || name == "emulator";
        };
        if (!emulatorNamed(process.name) && !emulatorNamed(process.scriptName)) continue;
        auto found = ProcessList::argumentsAndEnvironment(process.pid, {});
        if (!found) continue;
        const auto& arguments = found->arguments;
        for (size_t i = 0; i < arguments.size(); ++i) {
            if (arguments[i] != "-avd") continue;
            // "-avd" may be the last argument, with no name after it. The search ends at the first
            // "-avd" either way.
            if (i + 1 < arguments.size()) names.insert(arguments[i + 1]);
            break;
        }
    }
    return names;
}

}  // namespace tesset

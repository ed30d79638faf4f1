/*
 * Decides whether a startup item may be turned off or put back, and answers with a sentence for
 * the user or with nothing when no rule objects. The functions touch no files: the caller gathers
 * the stat results and the label and passes them in. Paths are compared as text, so
 * isWrittenOutInFull has to pass first; only then do folderOf and extensionOf describe the place
 * the path spells. The first rule broken decides the sentence.
 */
#include "core/helperlink/helper_policy.h"

#include "core/foundation/text.h"

#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tesset::HelperPolicy {

const std::vector<std::string>& startupFolders() {
    static const std::vector<std::string> folders{"/Library/LaunchDaemons", "/Library/LaunchAgents"};
    return folders;
}

bool isWrittenOutInFull(std::string_view path) {
    // A NUL is refused because C calls stop at it and would act on a shorter path than the one
    // judged here.
    if (path.size() < 2 || path.front() != '/' || path.back() == '/' || path.find('\0') != std::string_view::npos) {
        return false;
    }
    size_t at = 1;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(at, end - at);
        // "/a//b" has an empty part, and "/a/../b" would name a folder other than its text
        // suggests.
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

std::string folderOf(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    // "/x" lies in "/", so the slash itself is kept there; elsewhere the result has no trailing
    // slash.
    return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::string extensionOf(std::string_view path) {
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".plist" gives "", while "a.b.plist"
    // gives "plist".
    if (dot == std::string_view::npos || dot == 0) return "";
    return std::string(name.substr(dot + 1));
}

namespace {

bool inOneOf(const std::string& folder, const std::vector<std::string>& folders) {
    // Whole strings must match, so a subfolder of a listed folder doesn't count.
    return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

bool labelCharactersAreSensible(std::string_view label) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(label.data());
    const auto length = static_cast<int32_t>(label.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT reports malformed UTF-8 as a negative value.
        if (c < 0) return false;
        if (c == '.' || c == '-' || c == '_' || u_isUAlphabetic(c)) continue;
        // Accepts digits and other numeric characters of any script; blanks, slashes and quotation
        // marks fall through to the refusal.
        if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) continue;
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> turnOffProblem(const std::string& path, const std::optional<struct stat>& info,
                                          const std::optional<std::string>& label,
                                          const std::vector<std::string>& folders) {
    if (!isWrittenOutInFull(path)) return "The path must be written out in full.";
    if (!inOneOf(folderOf(path), folders) || extensionOf(path) != "plist") {
        return "Only settings files directly in /Library/LaunchDaemons or /Library/LaunchAgents.";
    }
    // Has to precede the two checks that read `info`, just as the missing-label check precedes
    // those that read `label`.
    if (!info) return "It isn't there.";
    if (!S_ISREG(info->st_mode)) return "It isn't a plain file.";
    if (info->st_uid != 0) return "It isn't owned by the system, so it isn't a real startup item.";
    if (!label || label->empty()) return "It has no label.";
    // The closing dot matters: "com.applepie.x" isn't caught.
    if (Text::startsWith(*label, "com.apple.")) return "Apple's own items are left alone.";
    if (!labelCharactersAreSensible(*label)) return "Its label has unexpected characters.";
    return std::nullopt;
}

std::optional<std::string> restoreProblem(const std::string& held, const std::string& original,
                                          const std::optional<struct stat>& heldInfo, bool originalExists,
                                          const std::string& holding, const std::vector<std::string>& folders) {
    if (!isWrittenOutInFull(held) || !isWrittenOutInFull(original)) return "The paths must be written out in full.";
    // An exact comparison, so `holding` must come without a trailing slash, and files in its
    // subfolders are refused.
    if (folderOf(held) != holding) return "It isn't in the helper's holding folder.";
    if (!inOneOf(folderOf(original), folders) || extensionOf(original) != "plist") {
        return "It can only go back to /Library/LaunchDaemons or /Library/LaunchAgents.";
    }
    if (!heldInfo || !S_ISREG(heldInfo->st_mode)) return "It isn't in the holding folder any more.";
    // Refused so that a restore doesn't replace an item installed there in the meantime.
    if (originalExists) return "Something is already at its old place.";
    return std::nullopt;
}

}  // namespace tesset::HelperPolicy

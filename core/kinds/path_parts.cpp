/*
 * Breaks a path into folded and spelled components, relative to the home folder when the path lies
 * inside it, and works out up to two extensions. The constructor does the splitting once, and
 * name() and stem() just read the stored fields. The extensions come from the folded last
 * component while stem() cuts them off the spelled one, so both forms must agree in length at that
 * end.
 */
#include "core/kinds/path_parts.h"

#include "core/finders/age_index.h"
#include "core/foundation/text.h"
#include "core/foundation/text_characters.h"

namespace tesset {

namespace {

bool allLetters(std::string_view s) {
    for (const char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// `s` without its last `count` characters.
std::string droppingLast(const std::string& s, size_t count) {
    const auto chars = Text::characters(s);
    if (count >= chars.size()) return {};
    std::string out;
    for (size_t i = 0; i + count < chars.size(); ++i) out += chars[i];
    return out;
}

}  // namespace

PathParts::PathParts(const PathSample& sample, std::string_view homePath) : isFolder(sample.isFolder) {
    const std::string path = AgeIndex::realPath(sample.path);
    std::string home = AgeIndex::realPath(homePath);
    std::string relative;
    if (path == "~" || Text::startsWith(path, "~/")) {
        inHome = true;
        relative = path == "~" ? std::string() : path.substr(2);
    } else {
        // The added slash keeps "/Users/anna" from counting as inside "/Users/ann". A full path
        // equal to the home folder fails the length test below and keeps its whole path as
        // components.
        if (!Text::endsWith(home, "/")) home += "/";
        const size_t homeCount = Text::characterCount(home);
        if (homeCount < Text::characterCount(path) &&
            Text::startsWith(Text::foldKey(path), Text::foldKey(home))) {
            inHome = true;
            relative = Text::droppingFirst(path, homeCount);
        } else {
            relative = path;
        }
    }
    components = Text::pieces(relative, '/');
    lower.reserve(components.size());
    for (const auto& c : components) lower.push_back(Text::foldKey(c));
    std::tie(ext, doubleExtension) = extensions(lower.empty() ? std::string() : lower.back());
}

std::string PathParts::name() const { return lower.empty() ? std::string() : lower.back(); }

std::string PathParts::stem() const {
    if (components.empty()) return {};
    std::string s = components.back();
    // With "Site.TAR.GZ", ext is "gz" and doubleExtension "tar": three characters go, then four,
    // leaving "Site". Extensions are ASCII, so their byte size is also their character count.
    if (!ext.empty()) s = droppingLast(s, ext.size() + 1);
    if (!doubleExtension.empty()) s = droppingLast(s, doubleExtension.size() + 1);
    return s;
}

bool PathParts::isExtension(std::string_view text) {
    if (text.empty() || text.size() > 9) return false;
    bool allDigits = true;
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!digit && !letter) return false;  // also every non-ASCII byte
        allDigits = allDigits && digit;
    }
    // "report.2019" therefore has no extension, while "song.mp4" has one.
    return !allDigits;
}

std::pair<std::string, std::string> PathParts::extensions(std::string_view name) {
    const size_t dot = name.rfind('.');
    // A name whose last dot comes first, such as ".bashrc", has no extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view candidate = name.substr(dot + 1);
    if (!isExtension(candidate)) return {};
    const std::string_view before = name.substr(0, dot);
    const size_t innerDot = before.rfind('.');
    if (innerDot != std::string_view::npos && innerDot != 0) {
        const std::string_view inner = before.substr(innerDot + 1);
        // "site.tar.gz" gives ("gz", "tar"). "my.backup.zip" gives just "zip" because "backup" has
        // six letters, and "song.mp3.zip" because "mp3" contains a digit.
        if (inner.size() <= 5 && isExtension(inner) && allLetters(inner))
            return {std::string(candidate), std::string(inner)};
    }
    return {std::string(candidate), std::string()};
}

}  // namespace tesset

/*
 * Turns a path into the ordered list of tokens the classifier reads. text() builds PathParts from
 * the sample and joins what tokens() returns. tokens() puts the location from place() first, then
 * folder or file and the depth, then the words of each component from the top down, and last the
 * extension with its type families. Apart from typeWords, which keeps its answers in a shared
 * locked cache, the functions depend only on their arguments and fixed tables. Since the order and
 * spelling of the output are the vocabulary, even a reordered push_back changes the classifier's
 * input.
 */
#include "core/kinds/path_features.h"

#include "core/foundation/locked_box.h"
#include "core/foundation/text.h"
#include "core/foundation/text_characters.h"
#include "platform/uniform_types.h"

#include <algorithm>

namespace tesset::PathFeatures {

namespace {

using Family = platform::UniformTypes::Family;

// A list rather than a map because typeWords walks it from top to bottom: the row order is the
// order of the tokens for an extension that belongs to several families.
const std::vector<std::pair<Family, std::string>>& typeConformances() {
    static const std::vector<std::pair<Family, std::string>> list{
        {Family::movie, "zutmovie"},
        {Family::audio, "zutaudio"},
        {Family::image, "zutimage"},
        {Family::archive, "zutarchive"},
        {Family::diskImage, "zutdiskimage"},
        {Family::pdf, "zutpdf"},
        {Family::presentation, "zutpresentation"},
        {Family::spreadsheet, "zutspreadsheet"},
        {Family::sourceCode, "zutsource"},
        {Family::text, "zuttext"},
        {Family::log, "zutlog"},
        {Family::executable, "zutexecutable"},
        {Family::font, "zutfont"},
        {Family::database, "zutdatabase"},
        {Family::compositeContent, "zutcomposite"},
        {Family::package, "zutpackage"},
    };
    return list;
}

// One cache for the whole process, made on first use. Reach the map only through withLock.
LockedBox<std::map<std::string, std::vector<std::string>>>& typeCache() {
    static LockedBox<std::map<std::string, std::vector<std::string>>> cache;
    return cache;
}

// Takes one character as a string, so anything longer than one byte is refused. The cast matters
// because isxdigit is undefined for negative char values.
bool isHexDigit(const std::string& c) {
    return c.size() == 1 && std::isxdigit(static_cast<unsigned char>(c[0]));
}

// Both ends count: with 1990 and 2039, "2039" passes and "2040" does not. Only four ASCII digits
// qualify; digits of other scripts are refused by their bytes.
bool isDigitsFromTo(const std::string& word, int low, int high) {
    if (word.size() != 4) return false;
    int value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

bool isMarker(const std::string& word) { return markers().contains(word); }

}  // namespace

const std::set<std::string>& markers() {
    static const std::set<std::string> set{"zhex", "zyear", "znum"};
    return set;
}

// Each name maps to itself; the value is what place() appends to "ztop".
const std::map<std::string, std::string>& topFolders() {
    static const std::map<std::string, std::string> map = [] {
        std::map<std::string, std::string> m;
        for (const char* name : {"desktop", "documents", "downloads", "movies", "music", "pictures", "public",
                                 "library", "applications"})
            m[name] = name;
        return m;
    }();
    return map;
}

// Keys are lower-case folder names and values the token endings. Two folders may share an ending,
// as "mobile documents" and "cloudstorage" do, and then look the same to the classifier.
const std::map<std::string, std::string>& libraryFolders() {
    static const std::map<std::string, std::string> map{
        {"caches", "caches"},       {"application support", "appsupport"},
        {"logs", "logs"},           {"containers", "containers"},
        {"group containers", "groupcontainers"},
        {"developer", "developer"}, {"preferences", "preferences"},
        {"saved application state", "savedstate"},
        {"mobile documents", "cloud"},
        {"cloudstorage", "cloud"},  {"mail", "mail"},
        {"messages", "messages"},   {"photos", "photos"},
        {"android", "android"},     {"itunes", "itunes"},
        {"launchagents", "launchagents"},
        {"cookies", "cookies"},     {"webkit", "webkit"},
        {"httpstorages", "httpstorages"},
        {"fonts", "fonts"},         {"keychains", "keychains"},
    };
    return map;
}

// Extensions without the dot, in lower case, as place() looks them up from lower-cased components.
const std::set<std::string>& packageExtensions() {
    static const std::set<std::string> set{"app",       "bundle",    "framework",   "plugin",       "photoslibrary",
                                           "musiclibrary", "tvlibrary", "fcpbundle",  "imovielibrary", "logicx",
                                           "band",      "xcarchive", "xcodeproj",   "xcworkspace",  "lrdata",
                                           "utm",       "pvm",       "vmwarevm",    "sparsebundle", "docset"};
    return set;
}

// Cuts a component at everything that is neither letter nor number, then cuts each chunk at
// changes of case and between letters and numbers. "MyHTMLFile2024" gives my, html, file, zyear.
// The caller must pass the original spelling, since lower-casing first would erase the case edges.
// Nothing but punctuation gives an empty list.
std::vector<std::string> words(std::string_view component) {
    std::vector<std::vector<std::string>> chunks;
    std::vector<std::string> chunk;
    for (auto& c : Text::characters(component)) {
        if (Text::isLetter(c) || Text::isNumber(c)) {
            chunk.push_back(std::move(c));
        } else if (!chunk.empty()) {
            chunks.push_back(std::move(chunk));
            // A moved-from vector has no promised content, so it is cleared before it is filled
            // again.
            chunk.clear();
        }
    }
    if (!chunk.empty()) chunks.push_back(std::move(chunk));

    std::vector<std::string> out;
    const auto finish = [&](const std::vector<std::string>& word) {
        const bool numbers = std::all_of(word.begin(), word.end(), [](const auto& c) { return Text::isNumber(c); });
        std::string text;
        for (const auto& c : word) text += c;
        // Numbers become markers so that single values don't swell the vocabulary: "2024" gives
        // zyear, "17" gives znum. A lone letter is dropped without a token.
        if (numbers) {
            out.push_back(isDigitsFromTo(text, 1990, 2039) ? "zyear" : "znum");
        } else if (word.size() > 1) {
            out.push_back(Text::lowercased(text));
        }
    };
    for (const auto& ch : chunks) {
        // Stops early on long names. A chunk begun at 23 words can still add several, which is why
        // the list is trimmed again at the end.
        if (out.size() >= 24) break;
        // Needs eight or more hex digits with at least one number among them, so the word
        // "deadbeef" stays a word while "3fa9c01b" becomes zhex. A run of eight digits such as
        // "20240131" also counts as hex and never reaches the year test.
        const bool hex = ch.size() >= 8 && std::all_of(ch.begin(), ch.end(), isHexDigit) &&
                         std::any_of(ch.begin(), ch.end(), [](const auto& c) { return Text::isNumber(c); });
        if (hex) {
            out.push_back("zhex");
            continue;
        }
        std::vector<std::string> word;
        for (size_t i = 0; i < ch.size(); ++i) {
            if (!word.empty()) {
                // word is not empty only after ch[i - 1] was added to it, so i is at least 1 here.
                const std::string& previous = ch[i - 1];
                const std::string& current = ch[i];
                const bool numberEdge = Text::isNumber(previous) != Text::isNumber(current);
                const bool camel = Text::isLowercase(previous) && Text::isUppercase(current);
                // Ends an acronym one letter early, so that its last capital starts the next word:
                // in "HTMLFile" the cut falls before F, because i follows it.
                const bool acronymEnd = Text::isUppercase(previous) && Text::isUppercase(current) &&
                                        i + 1 < ch.size() && Text::isLowercase(ch[i + 1]);
                if (numberEdge || camel || acronymEnd) {
                    finish(word);
                    word.clear();
                }
            }
            word.push_back(ch[i]);
        }
        if (!word.empty()) finish(word);
    }
    if (out.size() > 24) out.resize(24);
    return out;
}

// Looks for a dot with a number on both sides, so "tool-3.11" has a version while "v2.zip" has
// none. The loop skips the first and last character, which lack a neighbour, and names under three
// characters never enter it.
bool hasVersion(std::string_view component) {
    const auto chars = Text::characters(component);
    for (size_t i = 1; i + 1 < chars.size(); ++i)
        if (chars[i] == "." && Text::isNumber(chars[i - 1]) && Text::isNumber(chars[i + 1])) return true;
    return false;
}

// Accepts reverse-domain names such as "com.example.app": three or more pieces, the first of two
// to four ASCII letters, the others made of letters, numbers, "-" and "_". "notes.old.txt" fails
// because "notes" has five letters.
bool isBundleIdentifier(std::string_view lowerComponent) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t dot = lowerComponent.find('.', start);
        pieces.push_back(lowerComponent.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.size() < 3) return false;
    const auto first = pieces.front();
    if (first.size() < 2 || first.size() > 4) return false;
    for (const char c : first)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    for (const auto piece : pieces) {
        // Two dots in a row or a dot at the end leave an empty piece and rule the name out.
        if (piece.empty()) return false;
        for (const auto& c : Text::characters(piece))
            if (!(Text::isLetter(c) || Text::isNumber(c) || c == "-" || c == "_")) return false;
    }
    return true;
}

// The type table is asked outside the lock, so a slow answer doesn't hold up other threads. Two
// threads that miss the same extension together both ask, and the later one stores its list over
// the other.
std::vector<std::string> typeWords(const std::string& ext) {
    auto& cache = typeCache();
    if (auto cached = cache.withLock([&](auto& map) -> std::optional<std::vector<std::string>> {
            const auto found = map.find(ext);
            if (found == map.end()) return std::nullopt;
            return found->second;
        }))
        return *cached;
    std::vector<std::string> list;
    if (const auto families = platform::UniformTypes::conformances(ext)) {
        for (const auto& [family, token] : typeConformances())
            if (families->contains(family)) list.push_back(token);
    }
    // An empty list is stored too, so an extension without a known family isn't asked about again.
    cache.withLock([&](auto& map) { map[ext] = list; });
    return list;
}

// Takes the lower-cased components below a Library folder. {"developer", "tools-2"} gives
// zlibdeveloper and zdevtools; a folder not in the table gives zlibother.
std::vector<std::string> libraryPlace(const std::vector<std::string>& rest) {
    if (rest.empty()) return {};
    std::vector<std::string> out;
    const auto found = libraryFolders().find(rest[0]);
    out.push_back("zlib" + (found == libraryFolders().end() ? std::string("other") : found->second));
    if (rest[0] == "developer" && rest.size() > 1) {
        // Only letters are kept, so the token stays one word without blanks or version numbers.
        std::string letters;
        for (const auto& c : Text::characters(rest[1]))
            if (Text::isLetter(c)) letters += c;
        out.push_back("zdev" + letters);
    }
    return out;
}

// Emits where the path starts: inside home zhome and one token for the top folder, elsewhere one
// token for the first component. Library folders add what libraryPlace finds, and zinpackage may
// follow.
std::vector<std::string> place(const PathParts& parts) {
    const auto& comps = parts.lower;
    std::vector<std::string> out;
    // Needs at least one component; the callers check for two, so a bare Library folder gets no
    // zlib token.
    const auto libraryAfterFirst = [&] {
        const std::vector<std::string> rest(comps.begin() + 1, comps.end());
        for (auto& t : libraryPlace(rest)) out.push_back(std::move(t));
    };
    if (parts.inHome) {
        out.push_back("zhome");
        // The home folder itself has no first component to read.
        if (comps.empty()) return out;
        const std::string& first = comps[0];
        const auto top = topFolders().find(first);
        if (Text::startsWith(first, ".")) {
            out.push_back("ztophidden");
        } else if (top != topFolders().end()) {
            // The dot test comes before this one, and a name in neither group is tried as a cloud
            // folder below.
            out.push_back("ztop" + top->second);
        } else {
            bool cloud = first == "icloud drive";
            for (const char* prefix : {"dropbox", "box", "onedrive", "google drive", "creative cloud files", "pcloud drive"})
                cloud = cloud || Text::startsWith(first, prefix);
            out.push_back(cloud ? "zcloud" : "ztopother");
        }
        if (first == "library" && comps.size() > 1) libraryAfterFirst();
    } else {
        if (comps.empty()) return {"zroot"};
        const std::string& first = comps[0];
        if (first == "volumes") {
            out.push_back("zdrive");
        } else if (first == "users") {
            out.push_back(comps.size() > 1 && comps[1] == "shared" ? "zshared" : "zotheruser");
        } else if (first == "library") {
            out.push_back("zsystemlibrary");
            if (comps.size() > 1) libraryAfterFirst();
        } else if (first == "applications") {
            out.push_back("zapplications");
        } else if (first == "opt" || first == "usr") {
            out.push_back("zunix");
        } else if (first == "private" || first == "var" || first == "tmp") {
            out.push_back("zprivate");
        } else if (first == "system") {
            out.push_back("zsystem");
        } else {
            out.push_back("zrootother");
        }
    }
    // Leaves out the last component: "x.app" is a package itself, while "x.app/contents" lies in
    // one. One token is enough however many packages are nested.
    for (size_t i = 0; i + 1 < comps.size(); ++i) {
        const size_t dot = comps[i].rfind('.');
        if (dot != std::string::npos && packageExtensions().contains(comps[i].substr(dot + 1))) {
            out.push_back("zinpackage");
            break;
        }
    }
    return out;
}

// A word appears plain wherever it stands in the path, and again with "zn" in the last component
// or "zp" in the one before it, so the classifier can tell a name from its parent folder. For a
// last folder "Old Backups" the words give old, znold, backups, znbackups and oldbackups.
std::vector<std::string> tokens(const PathParts& parts) {
    std::vector<std::string> out;
    out.reserve(48);
    for (auto& t : place(parts)) out.push_back(std::move(t));
    out.push_back(parts.isFolder ? "zfolder" : "zfile");
    const size_t n = parts.components.size();
    // Seven stands for seven or more components, which keeps the number of depth tokens small.
    out.push_back("zdepth" + std::to_string(std::min<size_t>(n, 7)));
    for (size_t i = 0; i < n; ++i) {
        const bool last = i + 1 == n;
        const bool beforeLast = i + 2 == n;
        const std::string& lower = parts.lower[i];
        // A component that is only a dot is not counted as hidden.
        if (Text::startsWith(lower, ".") && Text::characterCount(lower) > 1) out.push_back(last ? "zndot" : "zdot");
        if (isBundleIdentifier(lower)) out.push_back(last ? "znbundleid" : "zbundleid");
        if (hasVersion(parts.components[i])) out.push_back("zversion");
        // The last component loses its extension here, because that gets tokens of its own below.
        const auto ws = words(last && !parts.ext.empty() ? parts.stem() : parts.components[i]);
        for (const auto& w : ws) {
            out.push_back(w);
            if (isMarker(w)) continue;
            if (last) out.push_back("zn" + w);
            else if (beforeLast) out.push_back("zp" + w);
        }
        // Joins two to four words that begin with a letter into one more token, so "node_modules"
        // and "NodeModules" both give nodemodules. Markers are left out and the length is capped
        // at 24 characters, which keeps one-off names from adding long tokens.
        std::vector<std::string> plain;
        for (const auto& w : ws) {
            if (isMarker(w)) continue;
            const auto chars = Text::characters(w);
            if (!chars.empty() && Text::isLetter(chars.front())) plain.push_back(w);
        }
        if (plain.size() >= 2 && plain.size() <= 4) {
            std::string joined;
            for (const auto& w : plain) joined += w;
            if (Text::characterCount(joined) <= 24) out.push_back(joined);
        }
    }
    if (!parts.ext.empty()) {
        // Only letters and digits go into the token, but typeWords below gets the extension
        // unchanged.
        std::string e;
        for (const char c : parts.ext)
            if (std::isalnum(static_cast<unsigned char>(c))) e += c;
        if (parts.isFolder) {
            out.push_back("zfext" + e);
        } else {
            out.push_back("zext" + e);
            // With ext "gz" and doubleExtension "tar" this adds zexttargz after zextgz.
            if (!parts.doubleExtension.empty()) out.push_back("zext" + parts.doubleExtension + e);
            for (auto& t : typeWords(parts.ext)) out.push_back(std::move(t));
        }
    } else if (!parts.isFolder) {
        out.push_back("znoext");
    }
    return out;
}

std::string text(const PathSample& sample, std::string_view home) {
    std::string joined;
    for (const auto& t : tokens(PathParts(sample, home))) {
        if (!joined.empty()) joined += ' ';
        joined += t;
    }
    return joined;
}

}  // namespace tesset::PathFeatures

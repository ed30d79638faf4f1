/*
 * Checks how a path is split into components and turned into the ordered list of word tokens that
 * describe it. PathSample pairs a path with a folder flag, PathParts splits it against a home
 * folder, and PathFeatures::tokens reads those parts to emit place, shape, word, extension and
 * type tokens. The smaller static helpers are tested on their own first, then whole token lists.
 * Many tests look at a token's position, so a change of order in the tokens breaks them as surely
 * as a change of spelling.
 */
#include "core/kinds/path_features.h"
#include "platform/uniform_types.h"

#include <gtest/gtest.h>

using namespace tesset;
using Tokens = std::vector<std::string>;

namespace {

// Passed in explicitly, so no result depends on the account that runs the tests.
const std::string home = "/Users/x";

// Runs the whole chain from path to tokens. The folder flag comes from the caller and not from the
// disk, so the paths needn't exist.
Tokens tokensOf(const std::string& path, bool folder = false) {
    return PathFeatures::tokens(PathParts(PathSample(path, folder), home));
}

bool has(const Tokens& tokens, const std::string& token) {
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

}  // namespace

TEST(PathParts, SplitsAgainstTheHomeFolder) {
    // A bare tilde is the home folder with nothing below it: inHome holds, the component list is
    // empty and the depth is 0. name() and stem() must cope with that empty list.
    const PathParts tilde(PathSample("~", false), home);
    EXPECT_TRUE(tilde.inHome);
    EXPECT_TRUE(tilde.components.empty());
    EXPECT_EQ(tilde.name(), "");
    EXPECT_EQ(tilde.stem(), "");
    EXPECT_EQ(PathFeatures::tokens(tilde), (Tokens{"zhome", "zfile", "zdepth0", "znoext"}));

    // Spelt out in full, the home folder doesn't count as inside itself. Its components are then
    // counted from the root, Users and x, which gives zdepth2 where the tilde gave zdepth0.
    const PathParts itself(PathSample("/Users/x", true), home);
    EXPECT_FALSE(itself.inHome);
    const auto own = PathFeatures::tokens(itself);
    EXPECT_EQ(Tokens(own.begin(), own.begin() + 3), (Tokens{"zotheruser", "zfolder", "zdepth2"}));

    // The home prefix is matched without regard to case. components keeps the spelling as given,
    // while lower and ext hold the lowercase form.
    const PathParts upper(PathSample("/USERS/X/Documents/Report.PDF", false), home);
    EXPECT_TRUE(upper.inHome);
    EXPECT_EQ(upper.components, (Tokens{"Documents", "Report.PDF"}));
    EXPECT_EQ(upper.lower, (Tokens{"documents", "report.pdf"}));
    EXPECT_EQ(upper.ext, "pdf");
    EXPECT_EQ(upper.stem(), "Report");

    // A folder beside the home folder whose name merely begins like it.
    EXPECT_FALSE(PathParts(PathSample("/Users/xy/a", false), home).inHome);
    // The system reports /var paths under /private.
    EXPECT_EQ(PathParts(PathSample("/var/folders/a", false), "/").components.front(), "private");

    // The accent here is a separate combining mark after the e. lower joins the two into one
    // character, but stem() returns the bytes as they came, and drops both tar and gz.
    const PathParts decomposed(PathSample("/Users/x/Cafe\xCC\x81.tar.gz", false), home);
    EXPECT_EQ(decomposed.lower.back(), "caf\xC3\xA9.tar.gz");
    EXPECT_EQ(decomposed.stem(), "Cafe\xCC\x81");
}

TEST(PathParts, Extensions) {
    using Pair = std::pair<std::string, std::string>;
    // Each pair is the last extension, then the one before it. Digits alone, a trailing tilde, a
    // leading dot and accented letters give none. The inner one is held to a tighter length:
    // bcdefg is refused there, though fcpbundle passes as a last extension further down.
    const std::pair<const char*, Pair> cases[] = {
        {"report.pdf", {"pdf", ""}},   {"site.tar.gz", {"gz", "tar"}}, {"backup.2023.zip", {"zip", ""}},
        {".zshrc", {"", ""}},          {"photo.jpeg~", {"", ""}},      {"a.1234", {"", ""}},
        {"a.toolongext", {"", ""}},    {"x.caf\xC3\xA9", {"", ""}},    {"a.bcdefg.zip", {"zip", ""}},
        {"foo.app.zip", {"zip", "app"}}, {"noext", {"", ""}},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(PathParts::extensions(name), expected) << name;
}

TEST(PathFeatures, Words) {
    // Eight hex characters become zhex only if a digit is among them, so deadbeef stays a word.
    // 2023 and 2024 count as years, 1989 and 2040 as mere numbers, and single letters such as x
    // and v vanish. Accents are left as given, joined or not. The literal is broken after \xA9
    // because the C that follows is a hex digit and would be read into the escape.
    const std::pair<const char*, Tokens> cases[] = {
        {"3f2a9c1b", {"zhex"}},
        {"deadbeef", {"deadbeef"}},
        {"IMG_2023", {"img", "zyear"}},
        {"x9", {"znum"}},
        {"HTMLParser2024", {"html", "parser", "zyear"}},
        {"v1989-2040", {"znum", "znum"}},
        {"myApp Settings", {"my", "app", "settings"}},
        {"Caf\xC3\xA9" "Cre\xCC\x80" "me", {"caf\xC3\xA9", "cre\xCC\x80" "me"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(PathFeatures::words(text), expected) << text;
    std::string thirty;
    // Makes aa to zz, then aa to dd again. Only the first 24 words are kept, and the 24th letter
    // is x, so the list must end in xx.
    for (int i = 0; i < 30; ++i) thirty += std::string(2, static_cast<char>('a' + i % 26)) + " ";
    const auto words = PathFeatures::words(thirty);
    ASSERT_EQ(words.size(), 24u);
    EXPECT_EQ(words.front(), "aa");
    EXPECT_EQ(words.back(), "xx");
}

TEST(PathFeatures, Helpers) {
    // An identifier needs at least three parts, none of them empty, and a first part longer than
    // one letter. Hyphens and underscores may appear, spaces may not.
    EXPECT_TRUE(PathFeatures::isBundleIdentifier("com.apple.safari"));
    EXPECT_TRUE(PathFeatures::isBundleIdentifier("org.my-tool.helper_2"));
    EXPECT_FALSE(PathFeatures::isBundleIdentifier("com.apple"));
    EXPECT_FALSE(PathFeatures::isBundleIdentifier("c.apple.safari"));
    EXPECT_FALSE(PathFeatures::isBundleIdentifier("com..safari"));
    EXPECT_FALSE(PathFeatures::isBundleIdentifier("com.app le.x"));
    // A version needs a digit on both sides of a dot.
    EXPECT_TRUE(PathFeatures::hasVersion("app-3.11.4"));
    EXPECT_TRUE(PathFeatures::hasVersion("1.2"));
    EXPECT_FALSE(PathFeatures::hasVersion(".2"));
    EXPECT_FALSE(PathFeatures::hasVersion("a.b1"));
    // Takes the lowercase components below Library. An unknown first folder still yields a token,
    // zlibother.
    EXPECT_EQ(PathFeatures::libraryPlace({"developer", "coresimulator"}), (Tokens{"zlibdeveloper", "zdevcoresimulator"}));
    EXPECT_EQ(PathFeatures::libraryPlace({"somethingelse"}), (Tokens{"zlibother"}));
}

TEST(PathFeatures, SafariCacheTokens) {
    // The order is place, file or folder, depth, words of the folders, words of the name,
    // extension, type. Depth 4 counts Library, Caches, com.apple.Safari and Cache.db. The
    // identifier gives each part twice, plain and with zp, then all parts run together.
    Tokens expected{"zhome",   "ztoplibrary", "zlibcaches", "zfile",  "zdepth4",  "library",       "caches",
                    "zbundleid", "com",       "zpcom",      "apple",  "zpapple",  "safari",        "zpsafari",
                    "comapplesafari", "cache", "zncache",   "zextdb"};
    // The type words come from the platform's table, so they are asked for here and not written
    // out.
    for (auto& t : PathFeatures::typeWords("db")) expected.push_back(t);
    EXPECT_EQ(tokensOf("/Users/x/Library/Caches/com.apple.Safari/Cache.db"), expected);
    EXPECT_EQ(PathFeatures::text(PathSample("/Users/x/Library/Caches/com.apple.Safari/Cache.db", false), home),
              [&] {
                  std::string s;
                  for (const auto& t : expected) s += (s.empty() ? "" : " ") + t;
                  return s;
              }());
}

TEST(PathFeatures, Places) {
    EXPECT_EQ(PathFeatures::tokens(PathParts(PathSample("/", true), home)).front(), "zroot");
    EXPECT_EQ(tokensOf("/Volumes/Backup/x").front(), "zdrive");
    EXPECT_EQ(tokensOf("/Users/Shared/x").front(), "zshared");
    const auto tool = tokensOf("/usr/local/bin/tool");
    EXPECT_EQ(tool.front(), "zunix");
    EXPECT_EQ(tool.back(), "znoext");
    // Inside the home folder the first token is zhome, so the kind of top folder is the second.
    EXPECT_EQ(tokensOf("/Users/x/Dropbox (Work)/a", true)[1], "zcloud");
    EXPECT_EQ(tokensOf("/Users/x/.config/a", true)[1], "ztophidden");
    EXPECT_TRUE(has(tokensOf("/Applications/Foo.app/Contents/MacOS/Foo"), "zinpackage"));
    EXPECT_FALSE(has(tokensOf("/Applications/Foo.app", true), "zinpackage"));

    // A folder's extension is named but its type never asked; photoslibrary is too long to be one.
    const auto bundle = tokensOf("/Users/x/Movies/Cut.fcpbundle", true);
    EXPECT_EQ(bundle.back(), "zfextfcpbundle");
    EXPECT_FALSE(has(tokensOf("/Users/x/Movies/Photos.photoslibrary", true), "zfextphotoslibrary"));

    const auto archive = tokensOf("/Users/x/archive.tar.gz");
    // The last extension comes first, then the inner and last ones joined, then the type word.
    const Tokens tail(archive.end() - 3, archive.end());
    EXPECT_EQ(tail, (Tokens{"zextgz", "zexttargz", "zutarchive"}));
    const auto pdf = tokensOf("/Users/x/Documents/a.pdf");
    EXPECT_EQ(Tokens(pdf.end() - 2, pdf.end()), (Tokens{"zutpdf", "zutcomposite"}));
}

TEST(PathFeatures, TypeTableAskedOncePerExtension) {
    // The count runs on for the whole process, so only the difference matters. The extension must
    // be one that no other test asks about, or its answer would be remembered already and the
    // difference would be 0. An empty answer has to be remembered too, as the second call and the
    // token run show.
    const auto before = platform::UniformTypes::lookups();
    EXPECT_TRUE(PathFeatures::typeWords("qqzzunk").empty());
    EXPECT_TRUE(PathFeatures::typeWords("qqzzunk").empty());
    EXPECT_FALSE(has(tokensOf("/Users/x/a.qqzzunk"), "zutpdf"));
    EXPECT_EQ(platform::UniformTypes::lookups() - before, 1u);
}

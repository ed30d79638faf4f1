/*
 * Pins down exact results of the foundation helpers for text, paths, file URLs, dates, JSON,
 * parallel loops and credential-like file names. Tests that touch the disk each build their own
 * tree in a TempDir, so none depends on another. Two styles of check recur: tables of input with
 * the expected answer, and comparison with an independent answer, which is ::realpath for paths,
 * the JSON encoder for appended strings and a rule-by-rule matcher for names.
 */
#include "core/foundation/credential_names.h"
#include "core/foundation/error.h"
#include "core/foundation/file_system.h"
#include "core/foundation/file_url.h"
#include "core/foundation/iso_date.h"
#include "core/foundation/json_io.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "platform/real_path.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace tesset;
using tesset::testing::TempDir;

TEST(Text, RepairsInvalidUTF8AndFoldsUnicode) {
    // The literal is split because "\xffb" would be read as one over-long hex escape. The single
    // bad byte turns into the three bytes of U+FFFD.
    EXPECT_EQ(Text::repairUTF8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Text::repairUTF8("caf\xC3\xA9"), "caf\xC3\xA9");
    // "e" + combining acute folds to the precomposed, lower-cased form.
    EXPECT_EQ(Text::foldKey("E\xCC\x81T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

TEST(Text, JoinedPutsTheSeparatorBetweenEveryTwoPieces) {
    const std::vector<std::string> three{"a", "b", "c"};
    EXPECT_EQ(Text::joined(three, ", "), "a, b, c");
    // A view that starts at "b" shows that the separator goes between pieces only, never in front
    // of the first one given.
    EXPECT_EQ(Text::joined(std::span(three).subspan(1), " "), "b c");
    EXPECT_EQ(Text::joined(std::vector<std::string>{}, ", "), "");
    EXPECT_EQ(Text::joined(std::vector<std::string>{"only"}, ", "), "only");
    // Empty pieces keep their places.
    EXPECT_EQ(Text::joined(std::vector<std::string>{"", "a", ""}, "/"), "/a/");
}

// The count is a ceiling on characters as a reader sees them. The result tells how many bytes
// those characters take and how many were found, which is fewer when the text ends first: "abc"
// asked for 5 gives 3 and 3.
TEST(Text, CharacterPrefixCountsOnlyWhatItNeeds) {
    struct Case {
        std::string text;
        size_t count, bytes, characters;
    };
    // Each row holds text, count, expected bytes and expected characters. A CR LF pair is one
    // character, so two characters of "a\r\nb" take 1 + 2 = 3 bytes. In the "cafe" row the fourth
    // character is e plus a two-byte accent, giving 3 + 1 + 2 = 6.
    const Case cases[] = {
        {"", 3, 0, 0},
        {"abc", 2, 2, 2},
        {"abc", 5, 3, 3},
        {"a\r\nb", 2, 3, 2},
        {"cafe\xCC\x81 x", 4, 6, 4},   // the accent joins the e
        {"e\xCC\x81", 5, 3, 1},
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDx", 1, 8, 1},  // a thumb and its skin tone
        {"a\xff\xfe", 3, 3, 3},        // each ill-formed byte is one character
        {std::string(5000000, '7') + "\xC3\xA9", 4, 4, 4},
    };
    for (const auto& c : cases) {
        // Cut to 20 bytes so that a failure in the five-million-digit row doesn't print all of it.
        SCOPED_TRACE(c.text.substr(0, 20));
        const auto prefix = Text::characterPrefix(c.text, c.count);
        EXPECT_EQ(prefix.bytes, c.bytes);
        EXPECT_EQ(prefix.characters, c.characters);
    }
}

TEST(Paths, StandardisesAndResolvesMissingTails) {
    // Doubled slashes collapse, "." vanishes, ".." takes "c" away with it and the trailing slash
    // goes. At the root there is nothing left to remove, so "/.." stays "/".
    EXPECT_EQ(Paths::standardized("/a//b/./c/../d/"), "/a/b/d");
    EXPECT_EQ(Paths::standardized("/.."), "/");
    TempDir dir;
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_symlink(dir / "real", dir / "link");
    // The expected prefix is resolved too, because the temporary folder may itself lie behind a
    // link, and comparing with the raw path would then fail.
    const std::string real = Paths::resolvingLinks((dir / "real").string());
    // Only "link" exists and is followed. The missing rest, "missing/x", is attached unchanged to
    // what it resolved to.
    EXPECT_EQ(Paths::resolvingLinks((dir / "link/missing/x").string()), real + "/missing/x");
    EXPECT_TRUE(Paths::isInside("/a/b", "/a"));
    // "/ab" begins with the text "/a" but isn't below it, so a bare prefix comparison would answer
    // wrongly.
    EXPECT_FALSE(Paths::isInside("/ab", "/a"));
    // A folder doesn't count as inside itself.
    EXPECT_FALSE(Paths::isInside("/a", "/a"));
}

// Unlike standardized, plainPath leaves inner "//" and "." as they are. A path made only of
// slashes keeps one, since an empty result would no longer name the root.
TEST(Paths, PlainPathDropsOnlyTrailingSlashes) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b/", "/a/b"}, {"/a/b///", "/a/b"}, {"/a//b", "/a//b"}, {"/", "/"}, {"///", "/"},
        {"", ""},          {"a/", "a"},         {"/a/./", "/a/."},
    };
    for (const auto& [given, plain] : cases) {
        EXPECT_EQ(Paths::plainPath(given), plain) << given;
        EXPECT_EQ(Paths::plainPath(std::filesystem::path(given)), plain) << given;
    }
}

TEST(FileSystem, IsFolderOnlyForAFolderAtThePathItself) {
    TempDir dir;
    tesset::testing::makeFolder(dir / "real");
    tesset::testing::makeFile(dir / "file");
    std::filesystem::create_symlink(dir / "real", dir / "link");
    EXPECT_TRUE(FileSystem::isFolder(dir / "real"));
    // Callers walk into what they are told is a folder, so a link to one must not count.
    EXPECT_FALSE(FileSystem::isFolder(dir / "link"));
    EXPECT_FALSE(FileSystem::isFolder(dir / "file"));
    // Nothing at the path is a plain false, not an exception.
    EXPECT_FALSE(FileSystem::isFolder(dir / "missing"));
}

// The C library's realpath supplies the expected answer for each path, so the links below cover
// chains, relative targets, a dangling target and a loop without spelling out results by hand.
TEST(RealPath, NamesWhatTheComponentWalkNames) {
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir / "real/a");
    tesset::testing::makeFile(dir / "real/a/file", 10);
    fs::create_symlink(dir / "real", dir / "link");
    fs::create_symlink("link", dir / "chain");
    // A relative target is read from the folder that holds the link: "../real/a" seen from real/
    // leads to real/a, so real/up/file names real/a/file.
    fs::create_symlink("../real/a", dir / "real/up");
    fs::create_symlink(dir / "gone", dir / "dangling");
    // These two links point at each other, so resolving either can't end and has to be reported as
    // no path.
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    // Linux adds " (deleted)" to the /proc link of a removed file. An existing folder whose name
    // ends in the same text must still resolve to its full name.
    fs::create_directory(dir / "with space (deleted)");
    const std::string base = dir.path().string();
    // Links are followed before ".." is applied: "chain/up/../a/./file" goes chain to real, up to
    // real/a, back to real, then to real/a/file. A slash after a regular file makes the lookup
    // fail, and the empty entry tests the base folder with a trailing slash.
    for (const std::string relative : {"real/a/file", "link", "chain/a/file", "real/up/file", "link/../real/a",
                                       "chain/up/../a/./file", "real/a/file/", "missing", "link/missing", "dangling",
                                       "loop1", "with space (deleted)", ""}) {
        const std::string path = base + "/" + relative;
        // With a null buffer realpath allocates its result, which must be freed here. It returns
        // null on failure, and the text is copied into the optional before the free, which accepts
        // null.
        char* walked = ::realpath(path.c_str(), nullptr);
        const std::optional<std::string> expected = walked ? std::optional<std::string>(walked) : std::nullopt;
        std::free(walked);
        EXPECT_EQ(platform::realPath(path.c_str()), expected) << relative;
    }
    EXPECT_EQ(platform::realPath("/"), "/");
}

TEST(FileURL, RoundTripsOddNames) {
    const std::string path = "/Users/ann/My Folder/%x/caf\xC3\xA9";
    // The true argument marks a folder, which adds the closing slash. A space, a percent sign and
    // each byte of the accented letter are escaped, while the slashes between components stay.
    const std::string text = FileURL::string(path, true);
    EXPECT_EQ(text, "file:///Users/ann/My%20Folder/%25x/caf%C3%A9/");
    auto parsed = FileURL::parse(text);
    ASSERT_TRUE(parsed);
    // The closing slash comes back as isDirectory and not as part of the path, so the path equals
    // the one that went in.
    EXPECT_EQ(parsed->path, path);
    EXPECT_TRUE(parsed->isDirectory);
    EXPECT_FALSE(FileURL::parse("http://x/y"));
    // An escape needs two hex digits; "%2" at the end is refused, not kept as literal text.
    EXPECT_FALSE(FileURL::parse("file:///a%2"));
}

TEST(IsoDate, FormatsAndParses) {
    const Date d = IsoDate::fromUnix(1700000000);
    EXPECT_EQ(IsoDate::format(d), "2023-11-14T22:13:20Z");
    EXPECT_EQ(IsoDate::parse("2023-11-14T22:13:20Z"), d);
    // The offset is taken off to reach UTC: 00:13:20 at +02:00 is 22:13:20 on the day before.
    EXPECT_EQ(IsoDate::parse("2023-11-15T00:13:20+02:00"), d);
    // Fractions of a second are refused, not rounded or dropped.
    EXPECT_FALSE(IsoDate::parse("2023-11-14T22:13:20.5Z"));
    // February has no 30th, and the date must not roll over into March.
    EXPECT_FALSE(IsoDate::parse("2023-02-30T00:00:00Z"));
    // Zero padding at both ends of the four-digit years, and past them.
    const std::pair<int64_t, const char*> edges[] = {{-1, "1969-12-31T23:59:59Z"},
                                                     {-62135596800, "0001-01-01T00:00:00Z"},
                                                     {253402300799, "9999-12-31T23:59:59Z"},
                                                     {253402300800, "10000-01-01T00:00:00Z"}};
    // Time before 1970 has to round down, not towards zero: -1 belongs to the previous day, at
    // 23:59:59.
    for (const auto& [seconds, text] : edges) EXPECT_EQ(IsoDate::format(IsoDate::fromUnix(seconds)), text) << seconds;
}

TEST(JsonIO, EncodesCompactSortedAndWritesAtomically) {
    nlohmann::json j = {{"b", 1}, {"a", "x/\xff"}};
    // Keys come out sorted with no spaces, "/" is written as "\/", and the invalid byte is
    // replaced, since JSON text has to be valid Unicode.
    EXPECT_EQ(JsonIO::encode(j), "{\"a\":\"x\\/\xEF\xBF\xBD\",\"b\":1}");
    // Decoding undoes the escaped slash, but the replacement character stays: the original byte is
    // lost once encoded.
    EXPECT_EQ(JsonIO::decode(JsonIO::encode(j))->at("a"), "x/\xEF\xBF\xBD");
    TempDir dir;
    const auto file = dir / "state.json";
    JsonIO::writeAtomically(file, "one");
    JsonIO::writeAtomically(file, "two");
    EXPECT_EQ(JsonIO::readFile(file), "two");
    // Unsynced writes replace the same way and leave no temporary file behind.
    JsonIO::writeAtomically(file, "three", false);
    JsonIO::writeAtomically(dir / "new.json", "four", false);
    EXPECT_EQ(JsonIO::readFile(file), "three");
    EXPECT_EQ(JsonIO::readFile(dir / "new.json"), "four");
    // Four writes have succeeded by now, yet only state.json and new.json may be listed. A
    // leftover temporary file would make it three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    // A folder that can't take the temp file: the old file stays and the error is a sentence.
    EXPECT_THROW(JsonIO::writeAtomically(dir / "missing" / "x.json", "y"), Error);
    EXPECT_FALSE(JsonIO::decode("{bad"));
}

TEST(JsonIO, RefusesNestingPastTheLimitWithoutParsingIt) {
    // Wraps the inner text in the given number of lists: a depth of 2 around "1" gives [[1]].
    const auto nested = [](std::size_t depth, std::string_view inner) {
        return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
    };
    // The limit is inclusive: exactly maximumDepth levels decode, one more doesn't.
    EXPECT_TRUE(JsonIO::decode(nested(JsonIO::maximumDepth, "1")));
    EXPECT_FALSE(JsonIO::decode(nested(JsonIO::maximumDepth + 1, "1")));
    // Over twenty million levels are opened and none is closed. The answer has to be a refusal,
    // not a crash or exhausted memory.
    EXPECT_FALSE(JsonIO::decode(std::string(20 * 1024 * 1024, '[')));
    // Brackets inside strings, escaped quotes included, nest nothing.
    const std::string text = "\"[{\\\"[" + std::string(500, '{') + "\"";
    // The string already sits at the deepest allowed level. If its escaped quote were taken for
    // the end, the 500 braces after it would count as levels and the decode would fail.
    ASSERT_TRUE(JsonIO::decode(nested(JsonIO::maximumDepth, text)));
    // Once unescaped the string holds [ { " [ and then 500 braces: 4 + 500 = 504.
    EXPECT_EQ(JsonIO::decode("{\"a\":" + text + "}")->at("a").get<std::string>().size(), 504u);
    // Objects count like lists, so this goes two levels past the limit.
    EXPECT_FALSE(JsonIO::decode(nested(JsonIO::maximumDepth, "{\"a\":[]}")));
}

TEST(JsonIO, AppendedStringsAreTheEncodersBytes) {
    // Escapes, "/", DEL, well-formed UTF-8 of every length, and invalid UTF-8 (lone and cut-short
    // sequences, overlong forms, surrogates, past U+10FFFF), which the encoder replaces.
    const std::string cases[] = {"",
                                 "plain",
                                 "/Users/ann/Library/Caches",
                                 "quote \" back \\ slash /",
                                 std::string("\b\f\n\r\t\x01\x1f\x7f\0end", 12),
                                 "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
                                 "\x80",
                                 "a\xC3",
                                 "a\xC3" "b",
                                 "\xE2\x82/x",
                                 "\xF0\x9F\x98",
                                 "\xC0\x80",
                                 "\xC1\xBF",
                                 "\xE0\x80\x80",
                                 "\xED\xA0\x80",
                                 "\xF0\x80\x80\x80",
                                 "\xF4\x90\x80\x80",
                                 "\xF5\xFF\xFE",
                                 "ok\xE2\x82\xACthen\xFF/and\xC3\xA9"};
    // The control-character row passes its length, 12, because a plain literal would end at the
    // NUL byte and lose "end".
    for (const auto& text : cases) {
        // The "[" already in the buffer shows that appendString adds to it and doesn't overwrite
        // it.
        std::string out = "[";
        JsonIO::appendString(out, text);
        // The failure label is dumped with the replace handler because the library's default
        // throws on invalid UTF-8.
        EXPECT_EQ(out, "[" + JsonIO::encode(nlohmann::json(text))) << nlohmann::json(text).dump(-1, ' ', true,
                                                                        nlohmann::json::error_handler_t::replace);
    }
    // Random bytes, mostly outside ASCII, against the encoder's own reading of them.
    std::mt19937 random(7);
    // The generator has a fixed seed, so every run sees the same 3000 strings and a reported round
    // can be reproduced.
    for (int round = 0; round < 3000; ++round) {
        std::string text(random() % 12, '\0');
        // One byte in four is ASCII and the others fall in 0x80 to 0xFF, which yields many broken
        // sequences and some valid ones. Lengths run from 0 to 11.
        for (auto& c : text) c = static_cast<char>(random() % 4 == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
        std::string out;
        JsonIO::appendString(out, text);
        ASSERT_EQ(out, JsonIO::encode(nlohmann::json(text))) << round;
    }
}

TEST(ParallelWork, VisitsEveryIndexOnceOnWorkerThreads) {
    // Widths below one, and one larger than the 37 indices, must still do all the work.
    for (int width : {-1, 0, 1, 3, 50}) {
        std::vector<std::atomic<int>> seen(37);
        std::atomic<bool> onCaller{false};
        const auto caller = std::this_thread::get_id();
        ParallelWork::run(37, width, [&](int i) {
            // The body must stay off the calling thread even at width 1.
            if (std::this_thread::get_id() == caller) onCaller = true;
            seen[static_cast<size_t>(i)]++;
        });
        // The counters are read straight after run returns, so it must have waited for all calls.
        // A count of 0 is a skipped index, 2 a repeated one.
        for (auto& s : seen) EXPECT_EQ(s.load(), 1) << "width " << width;
        EXPECT_FALSE(onCaller.load());
    }
    int calls = 0;
    ParallelWork::run(0, 4, [&](int) { ++calls; });
    ParallelWork::run(-3, 4, [&](int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(ParallelWork, SpreadRunsEveryTaskAndEveryTaskItAddsOnce) {
    // A binary tree of 2047 tasks grown from its root while it is worked on.
    for (int width : {0, 1, 3, 8}) {
        std::vector<std::atomic<int>> seen(2047);
        std::atomic<bool> onCaller{false};
        const auto caller = std::this_thread::get_id();
        // Work starts from task 0 alone, and the callback hands over new tasks through its second
        // argument. Other workers have nothing to do while the root runs, so having no task
        // waiting can't by itself mean the end.
        ParallelWork::spread<int>({0}, width, [&](int& task, std::vector<int>& more) {
            if (std::this_thread::get_id() == caller) onCaller = true;
            seen[static_cast<size_t>(task)]++;
            // Task t adds 2t + 1 and 2t + 2, so every index but 0 has exactly one parent. The last
            // to add any is 1022, with 2045 and 2046; from 1023 on the bound stops growth.
            if (2 * task + 2 < 2047) more.insert(more.end(), {2 * task + 1, 2 * task + 2});
        });
        for (auto& s : seen) EXPECT_EQ(s.load(), 1) << "width " << width;
        EXPECT_FALSE(onCaller.load());
    }
    int calls = 0;
    ParallelWork::spread<int>({}, 4, [&](int&, std::vector<int>&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(CredentialNames, NameTable) {
    struct Case {
        const char* name;
        bool matches;
    };
    // Case is ignored, but position matters: github_token and session.token match while token.txt
    // doesn't. PrivateDeployKey.txt matches for having both "private" and "key";
    // keyboard-layout.txt has only "key".
    const Case cases[] = {
        {".env", true}, {".env.local", true}, {"ID_RSA.pub", true}, {"id_ed25519", true}, {"Wallet.DAT", true},
        {"environment.txt", false}, {"server.PEM", true}, {"backup.kdbx", true}, {"github_token", true},
        {"session.token", true}, {"token.txt", false}, {"my-secret-notes.txt", true}, {"MyAPIKey.json", true},
        {"aws_credentials.csv", true}, {"PrivateDeployKey.txt", true}, {"keyboard-layout.txt", false},
        {"R\xC3\xA9sum\xC3\xA9.pem", true}, {"Pr\xC3\xA4sentation.key", true},
    };
    for (const auto& c : cases) EXPECT_EQ(CredentialNames::matches(c.name), c.matches) << c.name;
    // A name with bytes outside ASCII gives no value here, though matches still has to recognise
    // it, as the table shows.
    EXPECT_FALSE(CredentialNames::asciiLowercased("R\xC3\xA9sum\xC3\xA9.pem"));
    // The second argument is a size in bytes. It can clear a name that only its .key ending gives
    // away; "geheim-private.key" still matches at the same size because "private" and "key"
    // together don't depend on it.
    EXPECT_FALSE(CredentialNames::matches("Pr\xC3\xA4sentation.key", 2000000));
    EXPECT_TRUE(CredentialNames::matches("geheim-private.key", 2000000));
    // 65536 bytes is the largest size at which the .key ending alone still matches.
    EXPECT_TRUE(CredentialNames::matches("Keynote.key", 65536));
    EXPECT_FALSE(CredentialNames::matches("Keynote.key", 65537));
    // Decomposed and precomposed spellings answer alike.
    EXPECT_EQ(CredentialNames::matches("Cle\xCC\x81-secret"), CredentialNames::matches("Cl\xC3\xA9-secret"));
}

TEST(CredentialNames, QuickRefusalsAgreeWithEveryRule) {
    // Names built from pieces of the rules, at the start, the end and inside, checked against the
    // rules applied one by one with no shortcut.
    const auto reference = [](const std::string& name) {
        for (const auto& exact : CredentialNames::exactNames())
            if (name == exact) return true;
        for (const auto& p : CredentialNames::prefixes())
            if (name.starts_with(p)) return true;
        for (const auto& s : CredentialNames::suffixes())
            if (name.ends_with(s)) return true;
        for (const auto& f : CredentialNames::fragments())
            if (name.find(f) != std::string::npos) return true;
        // The two words may stand in either order, with anything between them.
        return name.find("private") != std::string::npos && name.find("key") != std::string::npos;
    };
    std::vector<std::string> pieces{"", "a", "x.", ".js", "p8", "key", "privat", "private", "id_", "env"};
    for (const auto* list : {&CredentialNames::prefixes(), &CredentialNames::suffixes(), &CredentialNames::fragments()})
        for (const auto& rule : *list) {
            // Each rule goes in whole, without its first byte and without its last, which gives
            // near misses. The rules must not be empty, or substr(1) would throw.
            pieces.push_back(rule);
            pieces.push_back(rule.substr(1));
            pieces.push_back(rule.substr(0, rule.size() - 1));
        }
    for (const auto& exact : CredentialNames::exactNames()) pieces.push_back(exact);
    // Each ordered pair is tried, so a rule can also be completed across the join, and "private"
    // and "key" meet both ways round.
    for (const auto& head : pieces)
        for (const auto& tail : pieces) {
            const std::string name = head + tail;
            if (name.empty()) continue;
            ASSERT_EQ(CredentialNames::matches(name), reference(name)) << name;
        }
}

TEST(CredentialNames, FileFormAppliesSizeRuleToRegularFilesOnly) {
    TempDir dir;
    tesset::testing::makeFile(dir / "Keynote.key", 65537);
    tesset::testing::makeFile(dir / "Small.key", 65536);
    std::filesystem::create_directories(dir / "Slides.key");
    EXPECT_FALSE(CredentialNames::matchesFileAt(dir / "Keynote.key"));
    EXPECT_TRUE(CredentialNames::matchesFileAt(dir / "Small.key"));
    // A folder is judged by its name alone, whatever size the file system reports for it.
    EXPECT_TRUE(CredentialNames::matchesFileAt(dir / "Slides.key"));
    // With no file there is no size to excuse the name, so the name decides.
    EXPECT_TRUE(CredentialNames::matchesFileAt(dir / "Missing.key"));
}

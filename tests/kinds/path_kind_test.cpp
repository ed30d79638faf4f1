/*
 * Pins down the names, order, sentences and JSON form of the path kinds, and the identity of a
 * path sample. Kinds and sources turn into strings and back, a KindSuggestion joins one of each
 * with a confidence and an optional detail, and its two sentences are built from them. The raw
 * strings are what the JSON carries, so renaming one makes stored suggestions unreadable.
 */
#include "core/foundation/error.h"
#include "core/kinds/path_kind.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

using namespace tesset;

TEST(PathKind, RawValuesAndOrder) {
    EXPECT_EQ(parsePathKind("developerTool"), PathKind::developerTool);
    EXPECT_EQ(parsePathKind("Cache"), std::nullopt);
    EXPECT_EQ(parsePathKind(""), std::nullopt);
    ASSERT_EQ(allPathKinds().size(), 10u);
    // Each kind must survive the trip to its string and back, and parsing is exact about case.
    for (const auto kind : allPathKinds()) EXPECT_EQ(parsePathKind(toString(kind)), kind);
    std::vector<PathKind> kinds{PathKind::document, PathKind::cache, PathKind::log};
    // Kinds sort by their place in the enum, not by name: log comes before document.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<PathKind>{PathKind::cache, PathKind::log, PathKind::document}));
    EXPECT_EQ(parseKindSource("appleIntelligence"), KindSource::appleIntelligence);
    EXPECT_EQ(parseKindSource("Rules"), std::nullopt);
    EXPECT_EQ(title(KindSource::contents), "Mivane's rules (what's inside)");
}

TEST(PathKind, Sentences) {
    const auto expect = [](KindSuggestion s, const char* sentence, const char* maybe) {
        EXPECT_EQ(s.sentence(), sentence);
        EXPECT_EQ(s.maybeSentence(), maybe);
    };
    // The source picks the opening. Contents gives Mostly or Partly with any detail in brackets;
    // rules and the model give Probably or Might be, and their detail is left out.
    expect({PathKind::cache, KindSource::contents, 0.8, "80% of its space"}, "Mostly cache files (80% of its space)",
           "Partly cache files (80% of its space)");
    expect({PathKind::backup, KindSource::contents, 0.7, std::nullopt}, "Mostly backups", "Partly backups");
    expect({PathKind::log, KindSource::rules, 1.0, "Library folder"}, "Probably logs or a crash report",
           "Might be logs or a crash report");
    expect({PathKind::media, KindSource::model, 0.9, "ignored"}, "Probably a video, audio, photo or recording",
           "Might be a video, audio, photo or recording");
}

TEST(PathKind, SuggestionJSON) {
    const KindSuggestion plain{PathKind::installer, KindSource::fileType, 1.0, std::nullopt};
    const auto json = plain.toJSON();
    // With no detail the key is left out altogether. Reading accepts either a missing key or a
    // null.
    EXPECT_FALSE(json.contains("detail"));
    EXPECT_EQ(json["kind"], "installer");
    EXPECT_EQ(json["source"], "fileType");
    EXPECT_EQ(KindSuggestion::fromJSON(json), plain);

    const KindSuggestion detailed{PathKind::cache, KindSource::contents, 0.75, "75% of its space"};
    EXPECT_EQ(KindSuggestion::fromJSON(nlohmann::json::parse(detailed.toJSON().dump())), detailed);
    EXPECT_EQ(KindSuggestion::fromJSON(nlohmann::json::parse(
                  R"({"kind":"log","source":"rules","confidence":1,"detail":null})")),
              (KindSuggestion{PathKind::log, KindSource::rules, 1.0, std::nullopt}));

    // In turn: an unknown source, a kind in the wrong case, a missing kind, source and confidence,
    // and JSON that isn't an object. Each must surface as the project's own Error; an exception
    // from the JSON library would fail here.
    for (const char* bad : {R"({"kind":"log","source":"guess","confidence":1})",
                            R"({"kind":"Log","source":"rules","confidence":1})",
                            R"({"source":"rules","confidence":1})", R"({"kind":"log","confidence":1})",
                            R"({"kind":"log","source":"rules"})", R"([1,2])"})
        EXPECT_THROW(KindSuggestion::fromJSON(nlohmann::json::parse(bad)), Error) << bad;
}

TEST(PathKind, SamplesDifferByFolderFlag) {
    const PathSample file("/Users/x/a", false), folder("/Users/x/a", true);
    EXPECT_NE(file, folder);
    // The third sample is built from a filesystem path but equals the first, so it must hash the
    // same too. Two entries are left, the file and the folder.
    std::unordered_set<PathSample> set{file, folder, PathSample(std::filesystem::path("/Users/x/a"), false)};
    EXPECT_EQ(set.size(), 2u);
}

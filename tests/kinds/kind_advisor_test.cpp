/*
 * Checks how a path gets its kind from three sources: place and type rules, a model's hypotheses,
 * and the share of recorded bytes in a folder. ContentKinds works that share out from an AgeIndex,
 * and KindAdvisor merges the three into either a firm suggestion or a weaker leaning.
 * ExplanationCheck then holds an answer from Apple Intelligence against the resulting opinion and
 * the path before letting it through. The classifier is passed in as a function, so fixed answers
 * can take the model's place.
 */
#include "core/finders/age_index.h"
#include "core/finders/old_item.h"
#include "core/kinds/content_kind.h"
#include "core/kinds/kind_advisor.h"

#include <gtest/gtest.h>

using namespace tesset;
using K = PathKind;
using S = RuleMatch::Strength;

namespace {

// Folders in breadth order so each folder's children are one run, as the age walk records them.
AgeIndex::Folder folder(std::string name, int64_t bytes, int32_t firstChild, int32_t childCount, int32_t firstFile,
                        int32_t fileRecords) {
    AgeIndex::Folder f;
    f.name = std::move(name);
    f.bytes = bytes;
    // Children are the childCount folders starting at this index, and files work the same way with
    // firstFile and fileRecords, so the order of both arrays matters.
    f.firstChild = firstChild;
    f.childCount = childCount;
    f.firstFile = firstFile;
    f.fileRecords = fileRecords;
    return f;
}

AgeIndex::File file(std::string name, int64_t bytes) {
    AgeIndex::File f;
    f.name = std::move(name);
    f.bytes = bytes;
    return f;
}

// Roots /Users/x (folder 0) and /Users/x/Projects (folder 3, nested). Under the first: Logs (1) with
// a child Old (2).
AgeIndex sampleIndex() {
    AgeIndex index(OldFilesScope::yourFiles, "/Users/x");
    // Files 0 and 1 belong to Logs, 2 to Old, 3 to 5 to Projects and 6 to Empty. Byte totals are
    // set by hand and needn't match the files: Old claims 10 bytes but holds a 20-byte log, and
    // Empty claims 0 but holds 5. Projects isn't among the children of /Users/x, so it can be
    // reached only as a root of its own.
    index.folders = {
        folder("/Users/x", 400, 1, 1, 0, 0),
        folder("Logs", 100, 2, 1, 0, 2),
        folder("Old", 10, 3, 0, 2, 1),
        folder("/Users/x/Projects", 100, 4, 1, 3, 3),
        folder("Empty", 0, 5, 0, 6, 1),
    };
    index.files = {file("a.log", 25), file("b.mov", 55), file("c.log", 20),
                   file("x.log", 30), file("y.mov", 30), file("README", 40),
                   file("z.log", 5)};
    index.roots = {{"/Users/x", AgeIndex::RootKind::home, 0}, {"/Users/x/Projects", AgeIndex::RootKind::folder, 3}};
    return index;
}

}  // namespace

TEST(ContentKinds, SharesOfRecordedBytes) {
    const auto index = sampleIndex();
    // Logs: 45 bytes of logs (two files, one below) against 55 of media.
    EXPECT_EQ(ContentKinds::folderIndex(index, "/Users/x/Logs"), 1);
    EXPECT_EQ(ContentKinds::contentKind(index, 1), (ContentKind{K::media, 0.55}));
    // 30 logs, 30 media, 40 with no kind: no share reaches 0.4. The nested root is found first.
    EXPECT_EQ(ContentKinds::folderIndex(index, "/Users/x/Projects"), 3);
    // Even with the 5 bytes of z.log from the Empty folder below, logs would reach just 35 of 100.
    EXPECT_EQ(ContentKinds::contentKind(index, 3), std::nullopt);
    EXPECT_EQ(ContentKinds::folderIndex(index, "/Users/x/Projects/Empty"), 4);
    // A folder total of zero gives no kind, although a file is listed, so there is no division by
    // zero.
    EXPECT_EQ(ContentKinds::contentKind(index, 4), std::nullopt) << "nothing recorded";
    // A share above 1 (sums beyond the folder's own count) is capped.
    EXPECT_EQ(ContentKinds::contentKind(index, 2), (ContentKind{K::log, 1.0}));
    EXPECT_EQ(ContentKinds::folderIndex(index, "/Users/x/logs"), std::nullopt) << "names compare exactly";
    // A bare prefix test would take this for something inside /Users/x; the match has to end at a
    // path separator.
    EXPECT_EQ(ContentKinds::folderIndex(index, "/Users/xy"), std::nullopt);

    OldItem folderItem;
    folderItem.url = "/Users/x/Logs";
    folderItem.realPath = "/Users/x/Logs";
    folderItem.kind = OldItem::Kind::folder;
    OldItem fileItem = folderItem;
    // Old does have a content kind, as checked above, so its absence from the result comes from
    // its being a package and not a folder.
    fileItem.kind = OldItem::Kind::package;
    fileItem.url = "/Users/x/Logs/Old";
    fileItem.realPath = "/Users/x/Logs/Old";
    const auto kinds = ContentKinds::contentKinds(index, {folderItem, fileItem});
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_EQ(kinds.at("/Users/x/Logs").kind, K::media);
}

namespace {

const std::string home = "/Users/x";

// The lambda copies both values because it outlives this call. It ignores the tokens it is given.
KindAdvisor::Classify fixed(K kind, double probability) {
    return [=](const std::string&) { return KindHypotheses{{kind, probability}, {K::cache, 0.01}}; };
}

}  // namespace

TEST(KindAdvisor, CombiningRulesModelAndContents) {
    const RuleMatch specific{K::cache, S::specific, "node.caches"};
    const RuleMatch logType{K::log, S::fileType, "file extension"};
    const RuleMatch mediaType{K::media, S::fileType, "file type"};
    const RuleMatch area{K::appData, S::area, "Library folder"};
    const auto rule = [](const RuleMatch& m) { return KindSuggestion{m.kind, m.source(), 1.0, m.rule}; };
    const auto model = [](K k, double p) { return KindSuggestion{k, KindSource::model, p, std::nullopt}; };
    const auto contents = [](K k, double s) { return KindSuggestion{k, KindSource::contents, s, KindAdvisor::shareText(s)}; };

    struct Case {
        std::optional<RuleMatch> rule;
        KindHypotheses hypotheses;
        std::optional<ContentKind> contents;
        std::optional<KindSuggestion> suggestion, leaning;
    };
    // A specific rule beats everything, even a model at 0.99. The media file type gives way to the
    // model at 0.95 but not at 0.79, below the 0.8 threshold, and an area rule needs the model to
    // agree. In the rows with no rule the larger number becomes the leaning, and a tie at 0.55
    // goes to the model. The area row with 0.6 against a share of 0.9 still leans to the model.
    const std::vector<Case> cases{
        {specific, {{K::document, 0.99}}, ContentKind{K::log, 0.9}, rule(specific), {}},
        {logType, {{K::document, 0.95}}, {}, rule(logType), {}},
        {mediaType, {{K::document, 0.95}}, {}, model(K::document, 0.95), {}},
        {mediaType, {{K::document, 0.79}}, {}, rule(mediaType), {}},
        {area, {}, {}, {}, {}},
        {area, {{K::appData, 0.9}}, {}, rule(area), {}},
        {area, {{K::cache, 0.9}}, {}, model(K::cache, 0.9), {}},
        {area, {}, ContentKind{K::log, 0.6}, contents(K::log, 0.6), {}},
        {area, {{K::document, 0.6}}, ContentKind{K::media, 0.9}, {}, model(K::document, 0.6)},
        {std::nullopt, {{K::document, 0.55}}, ContentKind{K::media, 0.55}, {}, model(K::document, 0.55)},
        {std::nullopt, {{K::document, 0.55}}, ContentKind{K::media, 0.56}, {}, contents(K::media, 0.56)},
        {std::nullopt, {{K::document, 0.45}}, {}, {}, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // leaning reads the finished opinion, so combine has to fill in the suggestion first.
        KindAdvisor::Opinion o{c.rule, c.hypotheses, c.contents,
                               KindAdvisor::combine(c.rule, c.hypotheses, 0.8, c.contents)};
        EXPECT_EQ(o.suggestion, c.suggestion) << "case " << i;
        EXPECT_EQ(KindAdvisor::leaning(o), c.leaning) << "case " << i;
    }
    EXPECT_EQ(contents(K::media, 0.56).detail, "56% of its space");
    EXPECT_EQ(KindAdvisor::shareText(0.634), "63% of its space");
    // 12.5 goes up to 13; rounding halves to the even number would give 12.
    EXPECT_EQ(KindAdvisor::shareText(0.125), "13% of its space");
}

TEST(KindAdvisor, ReadsPathsWithAnInjectedClassifier) {
    std::string seen;
    const KindAdvisor advisor(home, KindAdvisor::defaultThreshold, [&](const std::string& tokens) {
        seen = tokens;
        return KindHypotheses{{K::document, 0.9}};
    });
    // The rule wins over the classifier's 0.9, but the classifier still runs, which is how seen
    // gets its text.
    const auto reading = advisor.reading(PathSample("/Users/x/Library/Caches/Homebrew/x.dmg", false));
    EXPECT_EQ(reading.suggestion, (KindSuggestion{K::cache, KindSource::rules, 1.0, "homebrew.cache"}));
    EXPECT_FALSE(reading.leaning);
    EXPECT_EQ(seen.rfind("zhome ztoplibrary zlibcaches zfile", 0), 0u) << seen;

    const KindAdvisor rulesOnly(home, 0.8);
    // A share of 0.45 is enough for a leaning and too little for a suggestion, unlike the 0.6 in
    // the table above.
    const auto unknown = rulesOnly.reading(PathSample("/Users/x/Projects/thing", true), ContentKind{K::media, 0.45});
    EXPECT_FALSE(unknown.suggestion);
    EXPECT_EQ(unknown.leaning, (KindSuggestion{K::media, KindSource::contents, 0.45, "45% of its space"}));
    EXPECT_EQ(KindAdvisor(home, 0.8, fixed(K::log, 0.99)).suggest(PathSample("/Users/x/a", false)),
              (KindSuggestion{K::log, KindSource::model, 0.99, std::nullopt}));

    const KindReading both({KindSuggestion{K::log, KindSource::rules, 1, "x"}}, KindSuggestion{K::cache, KindSource::model, 0.6, {}});
    EXPECT_FALSE(both.leaning) << "a reading never holds both";
}

TEST(ExplanationCheck, Verdicts) {
    const auto agreed = [](K kind, std::string detail) {
        return Explanation{Explanation::Agreed{{kind, KindSource::appleIntelligence, 1.0, std::move(detail)}}};
    };
    const auto notSure = [](std::string why) { return Explanation{Explanation::NotSure{std::move(why)}}; };
    const std::string path = "/Users/x/code/app/node_modules";
    const KindAdvisor::Opinion ruled{RuleMatch{K::buildOutput, S::specific, "node.modules"}, {}, {},
                                     KindSuggestion{K::buildOutput, KindSource::rules, 1.0, "node.modules"}};
    const KindAdvisor::Opinion typed{{}, {}, {}, KindSuggestion{K::media, KindSource::fileType, 1.0, "file type"}};
    // No rule and no suggestion here, so the answer can be checked against the hypothesis alone.
    // The rows with 0.7 and 0.69 sit on either side of the default floor.
    const auto guessed = [](double p) { return KindAdvisor::Opinion{{}, {{K::buildOutput, p}}, {}, {}}; };

    struct Case {
        RawExplanation raw;
        KindAdvisor::Opinion opinion;
        Explanation expected;
    };
    // Each raw answer holds a kind, the words it relies on and a sentence. The words must occur in
    // the path, with case and separators ignored: Node Modules matches node_modules, while vendor
    // and the bare ~/ match nothing. Agreement on the kind comes after that, and an unusable
    // sentence is replaced by the kind's own phrase.
    const std::vector<Case> cases{
        {{std::nullopt, "node", "x"}, ruled, notSure("Apple Intelligence isn't sure what it is either.")},
        {{K::buildOutput, "~/", "x"}, ruled,
         notSure("Apple Intelligence's answer points to something that isn't in the name or path, so Mivane leaves it out.")},
        {{K::buildOutput, "vendor", "x"}, ruled,
         notSure("Apple Intelligence's answer points to something that isn't in the name or path, so Mivane leaves it out.")},
        {{K::buildOutput, "Node Modules", "Installed packages\nsecond line"}, ruled,
         agreed(K::buildOutput, "Installed packages.")},
        {{K::buildOutput, "node_modules", "  \nlater"}, ruled, agreed(K::buildOutput, phrase(K::buildOutput))},
        {{K::cache, "node_modules", "x"}, typed, notSure("Apple Intelligence and Mivane's rules (file type) don't agree.")},
        {{K::buildOutput, "node_modules", "Wow!"}, guessed(0.7), agreed(K::buildOutput, "Wow!")},
        {{K::cache, "node_modules", "x"}, guessed(0.7),
         notSure("Apple Intelligence and Mivane's on-device model don't agree.")},
        {{K::buildOutput, "node_modules", "x"}, guessed(0.69),
         notSure("Mivane's rules and model have nothing to check Apple Intelligence's answer against.")},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ExplanationCheck::check(cases[i].raw, path, cases[i].opinion, ExplanationCheck::defaultFloor),
                  cases[i].expected)
            << "case " << i;
}

TEST(ExplanationCheck, SentenceCutsAtCharactersNotBytes) {
    std::string long200;
    // One-byte and two-byte characters alternate, 300 bytes for 200 characters, with a space at
    // position 156. The cut keeps the 156 characters before that space and adds an ellipsis, so
    // counting bytes would end it elsewhere.
    for (int i = 0; i < 200; ++i) long200 += i == 156 ? " " : (i % 2 ? "\xC3\xA9" : "a");
    const auto cut = ExplanationCheck::sentence(long200);
    ASSERT_TRUE(cut);
    std::string expected;
    for (int i = 0; i < 156; ++i) expected += i % 2 ? "\xC3\xA9" : "a";
    EXPECT_EQ(*cut, expected + "\xE2\x80\xA6");
    EXPECT_EQ(ExplanationCheck::sentence("It holds logs"), "It holds logs.");
    EXPECT_EQ(ExplanationCheck::sentence("Really?"), "Really?");
    // Empty lines at the start are skipped, but a line of spaces counts as the first line: the row
    // with "later" on its second line above falls back to the phrase.
    EXPECT_EQ(ExplanationCheck::sentence("\n\n  Logs  \nmore"), "Logs.");
    EXPECT_EQ(ExplanationCheck::sentence(" \t "), std::nullopt);
    EXPECT_EQ(ExplanationCheck::sentence(""), std::nullopt);
}

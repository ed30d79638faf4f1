/*
 * Tests the property list that tells launchd how to start the background agent, and the writer and
 * parser beneath it. plistData is checked twice, byte for byte against a stored file and value by
 * value after parsing, since equal values could still be written in another form. The writer must
 * either give text that parses back to the same value or throw; nothing may be changed silently.
 */
#include "core/schedule/launch_agent_definition.h"

#include "core/foundation/app_identity.h"
#include "core/foundation/error.h"
#include "tests/support/temp_dir.h"
#include "test_build_paths.h"

#include <gtest/gtest.h>

namespace tesset {
namespace {

using platform::PropertyList;

TEST(LaunchAgentDefinitionTest, NamesAndLabels) {
    EXPECT_EQ(LaunchAgentDefinition::label(), std::string(AppIdentity::idPrefix) + ".background");
    EXPECT_EQ(LaunchAgentDefinition::plistName(), LaunchAgentDefinition::label() + ".plist");
    EXPECT_EQ(LaunchAgentDefinition::labelOfPlist(LaunchAgentDefinition::plistName()), LaunchAgentDefinition::label());
    // The label is what stands before ".plist". With nothing before it, or with no such ending,
    // the result is empty and not the name itself.
    EXPECT_EQ(LaunchAgentDefinition::labelOfPlist("a.plist"), "a");
    EXPECT_EQ(LaunchAgentDefinition::labelOfPlist(".plist"), "");
    EXPECT_EQ(LaunchAgentDefinition::labelOfPlist("abc"), "");
    EXPECT_TRUE(LaunchAgentDefinition::formerPlistNames().empty());
    EXPECT_EQ(LaunchAgentDefinition::checkIntervalSeconds, 900);
}

TEST(LaunchAgentDefinitionTest, PropertyListBytesMatchTheGoldenFileAndReadBack) {
    if (AppIdentity::idPrefix != "com.mivane") GTEST_SKIP() << "golden file is for the default identifier prefix";
    const auto bytes = LaunchAgentDefinition::plistData("com.mivane.Mivane", "com.mivane.background");
    EXPECT_EQ(bytes, testing::readText(std::filesystem::path(TESSET_SOURCE_DIR) / "tests/schedule/golden/launch-agent.plist"));
}

TEST(LaunchAgentDefinitionTest, ReadsBackWithTheTypesLaunchdNeeds) {
    const auto parsed = PropertyList::parse(LaunchAgentDefinition::plistData("org.example.app", "x.y"));
    ASSERT_TRUE(parsed);
    const auto* d = parsed->dictionary();
    ASSERT_TRUE(d);
    // Counting the keys catches an added one, which the lookups below would miss. std::get and at
    // throw on a wrong type or a missing key, which fails the test.
    EXPECT_EQ(d->size(), 7u);
    EXPECT_EQ(parsed->string("Label"), "x.y");
    EXPECT_EQ(parsed->string("BundleProgram"), "Contents/MacOS/tesset-agent");
    EXPECT_EQ(parsed->string("ProcessType"), "Background");
    EXPECT_EQ(std::get<int64_t>(d->at("StartInterval").value), 900);
    EXPECT_EQ(std::get<bool>(d->at("RunAtLoad").value), false);
    EXPECT_EQ(std::get<bool>(d->at("LowPriorityIO").value), true);
    EXPECT_EQ(d->at("AssociatedBundleIdentifiers"), (PropertyList{PropertyList::Array{PropertyList{std::string("org.example.app")}}}));
}

TEST(PropertyListWriterTest, RoundTripsEveryKind) {
    PropertyList::Dictionary d;
    d["int"] = PropertyList{int64_t{-42}};
    d["big"] = PropertyList{int64_t{9'000'000'000}};
    d["real"] = PropertyList{2.5};
    d["text"] = PropertyList{std::string("a <b> & \"c\"")};
    d["data"] = PropertyList{PropertyList::Data{{0, 1, 2, 255}}};
    d["date"] = PropertyList{PropertyList::DateValue{1'700'000'000}};
    d["nested"] = PropertyList{PropertyList::Array{PropertyList{true}, PropertyList{PropertyList::Dictionary{}}}};
    const PropertyList value{d};
    EXPECT_EQ(PropertyList::parse(value.xml()), value);
    EXPECT_THROW(PropertyList{}.xml(), std::invalid_argument);
    // Dates: whole seconds on either side of the reference date are written; a fraction, which the
    // XML form can't hold, is refused rather than dropped.
    for (const double seconds : {978'307'200.0, 978'307'199.0, 0.0, -1e9}) {
        // Dates count seconds from 1970: 978307200 is the start of 2001 in UTC, 0 the start of
        // 1970, and -1e9 lies before it.
        const PropertyList date{PropertyList::DateValue{seconds}};
        EXPECT_EQ(PropertyList::parse(date.xml()), date) << seconds;
    }
    // -0.000001 would round to a valid whole second, so the fraction has to be noticed before any
    // rounding.
    for (const double seconds : {1'700'000'000.5, 978'307'199.25, -0.000001})
        EXPECT_THROW(PropertyList{PropertyList::DateValue{seconds}}.xml(), std::invalid_argument) << seconds;
}

TEST(PropertyListWriterTest, ControlCharactersAreRefusedWithAnError) {
    struct Case {
        const char* name;
        std::string text;
        bool written;
    };
    // A carriage return is refused; XML readers turn a bare one into a line feed, so it wouldn't
    // come back the same. The NUL case gives its length, 3, since a string made from the plain
    // literal would end at the NUL.
    const Case cases[] = {
        {"tab and line feed", "a\tb\nc", true},
        {"accents and DEL", "R\u00e9sum\u00e9\x7f", true},
        {"U+0001", "x\x01y", false},
        {"escape", "pkg\x1b]0;PWNED\x07", false},
        {"carriage return", "a\rb", false},
        {"NUL", std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PropertyList asValue{PropertyList::Dictionary{{"k", PropertyList{c.text}}}};
        // Keys follow the same rule as values, so each text is tried in both places.
        const PropertyList asKey{PropertyList::Dictionary{{c.text, PropertyList{true}}}};
        if (c.written) {
            EXPECT_EQ(PropertyList::parse(asValue.xml()), asValue);
            EXPECT_EQ(PropertyList::parse(asKey.xml()), asKey);
        } else {
            EXPECT_THROW(asValue.xml(), std::invalid_argument);
            EXPECT_THROW(asKey.xml(), std::invalid_argument);
        }
    }
    // plistData turns the writer's std::invalid_argument into an Error with its own sentence in
    // front. ADD_FAILURE is needed because the catch block is simply skipped when nothing is
    // thrown.
    try {
        LaunchAgentDefinition::plistData("org.example.app", "x\x01y");
        ADD_FAILURE() << "wrote a label with U+0001";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "The launch agent's property list couldn't be written: The property list holds a "
                                   "control character (U+0001), which it can't write.");
    }
}

}  // namespace
}  // namespace tesset

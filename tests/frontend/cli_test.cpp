/*
 * Checks how command-line words are validated and taken apart, and the exact JSON printed for a
 * result. CLIOptions reports the first problem in the words, and separately reads option values,
 * numbers and the words that belong to no option. CLIOutput wraps a command's data in an envelope
 * with the command's name and a schema number.
 */
#include "core/frontend/cli.h"

#include <gtest/gtest.h>

using namespace tesset;
using V = std::vector<std::string>;

TEST(CLIOptionsTest, Problems) {
    struct Case {
        V words;
        std::optional<std::string> problem;
    };
    // One problem is reported at a time, so --bogus is named and --also isn't. A value may start
    // with one dash but not two: -x is accepted after --to, while --write there means the value is
    // missing.
    for (const auto& c : std::vector<Case>{
             {{}, std::nullopt},
             {{"--help"}, std::nullopt},
             {{"help", "x", "--nonsense"}, std::nullopt},
             {{"Scan"}, "Unknown command: Scan."},
             {{"--json", "scan"}, "Unknown command: --json."},
             {{"scan", "--fresh", "--json", "a", "b"}, std::nullopt},
             {{"scan", "--to", "x"}, "scan has no option --to."},
             {{"archive", "--to"}, "--to needs a value."},
             {{"archive", "--to", "--write"}, "--to needs a value."},
             {{"archive", "--to", "-x"}, std::nullopt},
             {{"old", "--months", "6", "--bogus", "--also"}, "old has no option --bogus."},
         }) {
        EXPECT_EQ(CLIOptions::problem(c.words), c.problem) << ::testing::PrintToString(c.words);
    }
    EXPECT_EQ(CLIOptions::commands().size(), 19u);
}

TEST(CLIOptionsTest, ValuesNumbersAndPositionals) {
    EXPECT_EQ(CLIOptions::value("--to", V{"archive", "--to"}), std::nullopt);
    EXPECT_EQ(CLIOptions::value("--to", V{"archive", "--to", "a", "--to", "b"}), "a");
    struct Case {
        const char* text;
        std::optional<double> number;
    };
    // The whole text must be a finite number of 0 or more. Spaces on either side are refused,
    // while exponent and hexadecimal forms pass: 1e3 gives 1000 and 0x10 gives 16.
    for (const auto& c : std::vector<Case>{{"abc", std::nullopt}, {"-1", std::nullopt}, {" 5", std::nullopt},
                                           {"5 ", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
                                           {"", std::nullopt}, {"0", 0.0}, {"1e3", 1000.0}, {"0x10", 16.0}, {"2.5", 2.5}}) {
        auto [number, problem] = CLIOptions::number("--min-mb", V{"old", "--min-mb", c.text});
        EXPECT_EQ(number, c.number) << c.text;
        if (!c.number) {
            EXPECT_EQ(problem, std::string("--min-mb needs a number, not ") + c.text + ".");
        }
    }
    EXPECT_EQ(CLIOptions::number("--min-mb", V{"old"}), std::make_pair(std::optional<double>(), std::optional<std::string>()));
    // 6 is skipped as the value of --months. Two checks further down, --to takes no value because
    // --write follows it, so x stays positional.
    EXPECT_EQ(CLIOptions::positional(V{"old", "--months", "6", "/Users/me/Projects", "--list"}), V{"/Users/me/Projects"});
    EXPECT_EQ(CLIOptions::positional(V{"old"}), V{});
    EXPECT_EQ(CLIOptions::positional(V{"archive", "--to", "--write", "x"}), V{"x"});
}

TEST(CLIOutputTest, GoldenEnvelope) {
    // An empty value is left out as a field of data but kept as null inside a list, where dropping
    // it would shift the others. The lone byte 0xe9 isn't valid UTF-8 and comes out as U+FFFD, and
    // the keys are printed in sorted order.
    std::map<std::string, CLIValue> data{
        {"free", int64_t(1234)},
        {"missing", CLIValue()},
        {"list", std::vector<CLIValue>{CLIValue("a/b"), CLIValue(), CLIValue(true)}},
        {"when", IsoDate::fromUnix(1714564800)},
        {"path", std::filesystem::path("/Users/me/x")},
        {"bad", std::string("caf\xe9")},
    };
    EXPECT_EQ(CLIOutput::json("free", data),
              "{\n"
              "  \"command\": \"free\",\n"
              "  \"data\": {\n"
              "    \"bad\": \"caf\xEF\xBF\xBD\",\n"
              "    \"free\": 1234,\n"
              "    \"list\": [\n"
              "      \"a/b\",\n"
              "      null,\n"
              "      true\n"
              "    ],\n"
              "    \"path\": \"/Users/me/x\",\n"
              "    \"when\": \"2024-05-01T12:00:00Z\"\n"
              "  },\n"
              "  \"schema\": 1\n"
              "}");
    EXPECT_EQ(CLIValue(std::optional<int64_t>()), CLIValue());
    EXPECT_EQ(CLIExit::attention, 3);
}

#pragma once
#include "core/foundation/no_network.h"
#include "core/scan/scan_context.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tesset::testing {

// The argument list the no-network wrapper gets for one tool run.
inline std::vector<std::string> wrapped(const std::filesystem::path& tool, std::vector<std::string> arguments) {
    std::vector<std::string> out{"-p", std::string(NoNetwork::profile), tool.string()};
    out.insert(out.end(), arguments.begin(), arguments.end());
    return out;
}

// A rule context over a fixture home whose runner is the given fake.
inline ScanContext devContext(const std::filesystem::path& home, std::shared_ptr<FakeRunner> runner,
                              Date now = IsoDate::fromUnix(1'750'000'000)) {
    return ScanContext::make(home, std::nullopt, std::move(runner), std::nullopt, std::nullopt,
                             std::vector<std::filesystem::path>{}, now);
}

// "ruleID tier location | title" of each item, in order.
inline std::vector<std::string> summary(const RuleOutput& output) {
    std::vector<std::string> out;
    for (const auto& item : output.items)
        out.push_back(item.ruleID + " " + toString(item.tier) + " " + item.location + " | " + item.title);
    return out;
}

// Runs `body` with git's commit dates set `ageDays` days before `now`.
template <typename Body>
void committedDaysBefore(Date now, int64_t ageDays, Body body) {
    const std::string date = "@" + std::to_string(IsoDate::toUnix(now) - ageDays * 86'400) + " +0000";
    ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
    ::setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
    body();
    ::unsetenv("GIT_COMMITTER_DATE");
    ::unsetenv("GIT_AUTHOR_DATE");
}

}  // namespace tesset::testing

#pragma once
#include "core/foundation/no_network.h"
#include "core/scan/scan_context.h"
#include "tests/support/fake_runner.h"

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

}  // namespace tesset::testing

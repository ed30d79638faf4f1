// The agent when the machine's own files or memory fail it: a damaged or cut-short zone file, or an
// address-space limit. Every command ends with a sentence and an exit status, never an abort.
#include "core/foundation/zone_file.h"
#include "tests/agent/agent_runner.h"
#include "test_build_paths.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::AgentResult;
using testing::readText;
using testing::writeText;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

struct MachineHome : testing::AgentFixture {
    // The agent with the zone file of `zone` read from `damaged` instead (the fault injector's redirect).
    AgentResult withZoneFile(const std::vector<std::string>& arguments, const std::string& zone, const fs::path& damaged) const {
        auto environment = this->environment();
        std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("TZ="); });
        environment.push_back("TZ=" + zone);
        environment.push_back("LD_PRELOAD=" + (fs::path(TESSET_BINARY_DIR) / "libtesset_fault_injector.so").string());
        environment.push_back("TESSET_FAULT_REDIRECT=" + (ZoneFile::folder() / zone).string() + "=" + damaged.string());
#if defined(__SANITIZE_ADDRESS__)
        environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
#endif
        return testing::runAgent(arguments, environment, dir.path());
    }
};

// The library asserts on a wrong header and throws its own text on a cut one: neither is reached.
TEST(AgentMachine, ADamagedZoneFileIsUtcSaidOnce) {
    MachineHome f;
    f.scheduleOnAndDue();
    for (const std::string zone : {"Europe/Berlin", "UTC"}) {
        const std::string whole = readText(ZoneFile::folder() / zone);
        std::string magic = whole;
        magic[0] = 'X';
        std::string versions = whole;
        versions[4] = versions[4] == '3' ? '2' : '3';  // the second part says otherwise
        for (const auto& [what, bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"another magic", magic}, {"two versions", versions}, {"cut short", whole.substr(0, whole.size() / 2)}}) {
            const fs::path damaged = f.dir / "zone";
            writeText(damaged, bytes);
            for (const char* command : {"status", "tick"}) {
                SCOPED_TRACE(zone + ", " + what + ", " + command);
                const auto r = f.withZoneFile({command}, zone, damaged);
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(occurrences(r.out, "Mivane couldn't read the time zone file"), 1u) << r.out;
                EXPECT_EQ(r.out.find("basic_ios"), std::string::npos) << r.out;
            }
        }
    }
}

// Under an address-space limit a tick ends with its sentences and a status, however far it got.
TEST(AgentMachine, ATickUnderAMemoryLimitEndsWithoutACrash) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime needs far more address space than the limits tried";
#endif
    MachineHome f;
    f.scheduleOnAndDue();
    for (int i = 0; i < 40; ++i) writeText(f.home / "Library/Caches/app" / std::to_string(i) / "data", std::string(4096, 'x'));
    for (const rlim_t megabytes : {80, 100, 120, 150}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const auto r = testing::runAgent({"tick"}, f.environment(), f.dir.path(), std::nullopt, [megabytes] {
            const struct rlimit limit{megabytes << 20, megabytes << 20};
            return ::setrlimit(RLIMIT_AS, &limit) == 0;
        });
        EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("std::bad_alloc"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace tesset

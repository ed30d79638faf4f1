// The other tools' text: extension lists, the protection tools, brew's cleanup and repository files.
#include "core/devrules/homebrew_cleanup_rule.h"
#include "core/devrules/node_installs.h"
#include "core/devrules/repo_cleanup_file.h"
#include "core/security/safari_extension.h"
#include "core/security/system_extension.h"
#include "core/security/system_protection.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    // One owned copy serves the parsers that are handed output; the rest take the text as
    // fuzz::text gives it. No result is compared with anything, so an input fails only by a crash,
    // a sanitizer report or an exception that gets out.
    const std::string output(text);
    (void)SafariExtensions::parse(output);
    (void)SystemExtensions::parse(output);
    (void)SystemProtection::parseVersion(output);
    (void)SystemProtection::parseStatus(output);
    (void)SystemProtection::parseRuns(output);
    (void)SystemProtection::definitionUpdatesFrom(text);
    (void)HomebrewCleanupRule::parse(text);
    (void)RepoCleanupFile::parse(text);
    (void)NodeInstalls::Version::parse(text);
    return 0;
}

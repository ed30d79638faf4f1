#pragma once
#include "core/foundation/command_running.h"
#include "core/security/security_check.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tesset {

// Three one-sentence answers on top of the engine: free space, what a scan would free, and what
// the security review finds worth a look. Nothing is moved.
struct QuickAnswers {
    std::filesystem::path home;
    std::filesystem::path support;
    std::shared_ptr<const CommandRunning> runner;
    SecurityCheck::SignerCheck signer;

    // A process runner and this machine's code-signature check.
    QuickAnswers(std::filesystem::path home, std::filesystem::path support);
    QuickAnswers(std::filesystem::path home, std::filesystem::path support, std::shared_ptr<const CommandRunning> runner,
                 SecurityCheck::SignerCheck signer);

    // Throws the volume reader's error.
    std::string freeSpace() const;
    std::string dryRun() const;
    std::string worthALook() const;

    static std::string freeSpace(int64_t available, int64_t total);
    static std::string dryRun(int64_t safeBytes, int64_t decisionBytes);
    static std::string worthALook(const std::vector<std::string>& names);
};

}  // namespace tesset

#pragma once
#include "core/foundation/command_running.h"
#include "core/scan/scan_context.h"

#include <string>

namespace tesset {

// Package managers' download caches offered as whole folders of a base folder.

// Cargo's crate downloads, sources and git copies; CARGO_HOME when absolute, else ~/.cargo.
struct CargoRule : CleanupRule {
    static inline const std::string ruleID = "rust.cargo";
    Environment environment;
    explicit CargoRule(Environment environment = {}) : environment(std::move(environment)) {}
    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

// The local Maven repository and the Maven Wrapper's downloads in ~/.m2.
struct MavenRule : CleanupRule {
    static inline const std::string ruleID = "java.maven";
    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

// The Dart and Flutter pub cache; PUB_CACHE when absolute, else ~/.pub-cache.
struct PubCacheRule : CleanupRule {
    static inline const std::string ruleID = "flutter.pub";
    Environment environment;
    explicit PubCacheRule(Environment environment = {}) : environment(std::move(environment)) {}
    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

// Unity's package cache and its Asset Store download folders in ~/Library/Unity.
struct UnityRule : CleanupRule {
    static inline const std::string ruleID = "unity.caches";
    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset

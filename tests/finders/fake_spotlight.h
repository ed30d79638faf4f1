/*
 * Lookups by path answer from a map and a use query hands back one prepared list, so a test can
 * stage what an index would say.
 */
#pragma once
#include "platform/spotlight.h"

#include <map>

namespace tesset::testing {

// A metadata index answering from prepared items and query records.
class FakeSpotlight : public platform::Spotlight {
public:
    std::map<std::string, platform::MetadataItem> items;
    // Unset means the index gave no answer, which differs from an empty list.
    std::optional<std::vector<platform::MetadataRecord>> records;

    std::optional<platform::MetadataItem> item(const std::filesystem::path& path) const override {
        auto found = items.find(path.string());
        if (found == items.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::vector<platform::MetadataRecord>> lastUsedUnder(
        const std::vector<std::filesystem::path>&) const override {
        return records;
    }
};

}  // namespace tesset::testing

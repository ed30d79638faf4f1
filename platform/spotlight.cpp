/*
 * Answers both metadata queries with an absent value, never an empty list, through one stateless
 * object made on first use and shared by all callers.
 */
#include "platform/spotlight.h"

namespace tesset::platform {

namespace {

class NoIndex final : public Spotlight {
public:
    std::optional<MetadataItem> item(const std::filesystem::path&) const override { return std::nullopt; }
    std::optional<std::vector<MetadataRecord>> lastUsedUnder(const std::vector<std::filesystem::path>&) const override {
        return std::nullopt;
    }
};

}  // namespace

const Spotlight& systemSpotlight() {
    static const NoIndex index;
    return index;
}

}  // namespace tesset::platform

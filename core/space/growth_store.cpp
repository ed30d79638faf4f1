#include "core/space/growth_store.h"

#include "core/foundation/json_io.h"

#include <nlohmann/json.hpp>

namespace tesset {

GrowthHistory GrowthStore::load() const {
    auto bytes = JsonIO::readFile(file());
    if (!bytes) return {};
    auto json = JsonIO::decode(*bytes);
    if (!json || !json->is_object()) return {};
    try {
        const auto& samples = json->at("samples");
        const auto& titles = json->at("titles");
        if (!samples.is_array() || !titles.is_object()) return {};
        GrowthHistory history;
        for (const auto& entry : samples) {
            GrowthSample sample;
            auto at = IsoDate::parse(entry.at("at").get<std::string>());
            if (!at) return {};
            sample.at = *at;
            sample.freeBytes = entry.at("freeBytes").get<int64_t>();
            sample.totalBytes = entry.at("totalBytes").get<int64_t>();
            sample.sizes = entry.at("sizes").get<std::map<std::string, int64_t>>();
            history.samples.push_back(std::move(sample));
        }
        history.titles = titles.get<std::map<std::string, std::string>>();
        return history;
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

}  // namespace tesset

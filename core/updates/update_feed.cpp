/*
 * Reads and writes the list of releases and picks the one to offer. decode is all or nothing: the
 * feed is built locally, so a release that throws discards those read before it. newest uses runs
 * and the signature check to pass over releases that don't fit.
 */
#include "core/updates/update_feed.h"

#include "core/foundation/decimal_integer.h"
#include "core/foundation/error.h"
#include "core/foundation/json_io.h"
#include "core/updates/updates.h"

#include <nlohmann/json.hpp>


namespace tesset {

UpdateFeed UpdateFeed::decode(std::string_view bytes) {
    auto json = JsonIO::decode(bytes);
    if (!json) throw Error("The update list can't be read: it isn't JSON.");
    if (!json->is_object()) throw Error("The update list can't be read: it isn't a JSON object.");
    auto releases = json->find("releases");
    if (releases == json->end()) throw Error("The update list can't be read: it has no \"releases\".");
    if (!releases->is_array()) throw Error("The update list can't be read: its \"releases\" isn't a list.");
    UpdateFeed feed;
    for (const auto& release : *releases) feed.releases.push_back(UpdateRelease::fromJSON(release));
    return feed;
}

std::string UpdateFeed::encode() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& release : releases) list.push_back(release.toJSON());
    return JsonIO::encodePretty(nlohmann::json{{"releases", std::move(list)}});
}

bool UpdateFeed::runs(std::string_view minimumSystem, const SystemVersion& system) {
    std::vector<int64_t> numbers;
    size_t start = 0;
    while (start <= minimumSystem.size()) {
        size_t dot = minimumSystem.find('.', start);
        std::string_view piece = minimumSystem.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (auto value = DecimalInteger::parse(piece)) numbers.push_back(*value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Missing places count as zero and a fourth number is ignored. "14.2" becomes 14.2.0, so
    // 14.1.9 is too old; "14.x.2" loses its x and becomes 14.2.0 too, because later numbers move
    // up.
    numbers.resize(std::max<size_t>(numbers.size(), 3), 0);
    return system >= SystemVersion{numbers[0], numbers[1], numbers[2]};
}

std::optional<UpdateRelease> UpdateFeed::newest(int64_t build, const SystemVersion& system,
                                                const Ed25519::PublicKey& publicKey) const {
    const UpdateRelease* choice = nullptr;
    for (const auto& release : releases) {
        if (release.build <= build) continue;
        if (!runs(release.minimumSystem, system)) continue;
        // Comes last, so only releases that passed both tests above cost a signature check.
        if (!Updates::isSigned(release, publicKey)) continue;
        // Strictly greater, so from builds 12, 15, 15 the first 15 stays.
        if (!choice || release.build > choice->build) choice = &release;
    }
    if (!choice) return std::nullopt;
    return *choice;
}

}  // namespace tesset

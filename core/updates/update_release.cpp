/*
 * Turns a release into JSON and back, and builds the text its signature covers. fromJSON fetches
 * its keys through text or wholeNumber, which both look them up with member. Every failed check
 * throws, so a caller gets a complete release or an Error.
 */
#include "core/updates/update_release.h"

#include "core/foundation/error.h"
#include "core/foundation/text.h"
#include "platform/url_session.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace tesset {

std::string UpdateRelease::signedText(const std::string& version, int64_t build, int64_t length,
                                      const std::string& sha256) {
    // Signer and verifier must build this byte for byte, so any change to it breaks existing
    // signatures. Lower-casing makes the hash's letter case irrelevant: version 1.2, build 7,
    // length 100 and hash AB give "tesset-update:v1;version=1.2;build=7;length=100;sha256=ab".
    return "tesset-update:v1;version=" + version + ";build=" + std::to_string(build) +
           ";length=" + std::to_string(length) + ";sha256=" + Text::asciiLowercased(sha256);
}

std::string UpdateRelease::signedText() const { return signedText(version, build, length, sha256); }

namespace {

[[noreturn]] void unreadable(const std::string& key, const std::string& why) {
    throw Error("The update list can't be read: the release's \"" + key + "\" " + why + ".");
}

const nlohmann::json& member(const nlohmann::json& json, const std::string& key) {
    auto it = json.find(key);
    if (it == json.end()) unreadable(key, "is missing");
    return *it;
}

std::string text(const nlohmann::json& json, const std::string& key) {
    const auto& value = member(json, key);
    if (!value.is_string()) unreadable(key, "isn't text");
    return value.get<std::string>();
}

int64_t wholeNumber(const nlohmann::json& json, const std::string& key) {
    const auto& value = member(json, key);
    if (value.is_number_integer()) {
        // is_number_integer is true for unsigned values too, so one above INT64_MAX is refused
        // before get could turn it negative.
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)) unreadable(key, "is too large");
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        // So 3.0 and 1e3 read as 3 and 1000, while 1.5 is refused. The lower bound is inclusive
        // because -2^63 fits an int64_t exactly.
        double number = value.get<double>();
        // A whole number written with a fraction or exponent still reads; 2^63 is already too large.
        if (std::isfinite(number) && number == std::trunc(number) && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return static_cast<int64_t>(number);
        }
    }
    unreadable(key, "isn't a whole number");
}

}  // namespace

UpdateRelease UpdateRelease::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) throw Error("The update list can't be read: a release isn't an object.");
    UpdateRelease release;
    release.version = text(json, "version");
    release.build = wholeNumber(json, "build");
    auto date = IsoDate::parse(text(json, "date"));
    if (!date) unreadable("date", "isn't an ISO-8601 date");
    release.date = *date;
    release.minimumSystem = text(json, "minimumSystem");
    release.url = text(json, "url");
    if (!platform::Urls::isAbsolute(release.url)) unreadable("url", "isn't an address");
    release.length = wholeNumber(json, "length");
    release.sha256 = text(json, "sha256");
    release.signature = text(json, "signature");
    release.notes = text(json, "notes");
    return release;
}

nlohmann::json UpdateRelease::toJSON() const {
    // These keys must match the ones fromJSON reads, or a written feed can't be read back. Their
    // order here doesn't matter, since nlohmann::json sorts object keys.
    return nlohmann::json{{"version", version}, {"build", build},   {"date", IsoDate::format(date)},
                          {"minimumSystem", minimumSystem},        {"url", url},
                          {"length", length},   {"sha256", sha256}, {"signature", signature},
                          {"notes", notes}};
}

}  // namespace tesset

/*
 * Sums the reports of parts into one for the whole and carries a report to and from JSON. The two
 * converters are the functions the JSON library finds by argument type, so `json(report)` and
 * `get<SizeReport>()` run them. They have to agree on the key names, since reading refuses a
 * report that lacks one of the nine fixed keys.
 */
#include "core/foundation/size_report.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tesset {

void SizeReport::add(const SizeReport& other) {
    allocatedBytes += other.allocatedBytes;
    apparentBytes += other.apparentBytes;
    freeableBytes += other.freeableBytes;
    fileCount += other.fileCount;
    directoryCount += other.directoryCount;
    credentialNamedFiles += other.credentialNamedFiles;
    unreadableEntries += other.unreadableEntries;
    otherVolumeEntries += other.otherVolumeEntries;
    complete = complete && other.complete;
    newestChange = later(newestChange, other.newestChange);
}

// An absent date loses to a present one, and two absent dates give an absent result.
std::optional<Date> SizeReport::later(std::optional<Date> a, std::optional<Date> b) {
    if (!a) return b;
    if (!b) return a;
    return *a < *b ? b : a;
}

void to_json(nlohmann::json& json, const SizeReport& report) {
    json = nlohmann::json{{"allocatedBytes", report.allocatedBytes},
                          {"apparentBytes", report.apparentBytes},
                          {"freeableBytes", report.freeableBytes},
                          {"fileCount", report.fileCount},
                          {"directoryCount", report.directoryCount},
                          {"credentialNamedFiles", report.credentialNamedFiles},
                          {"unreadableEntries", report.unreadableEntries},
                          {"otherVolumeEntries", report.otherVolumeEntries},
                          {"complete", report.complete}};
    if (report.newestChange) json["newestChange"] = IsoDate::format(*report.newestChange);
}

void from_json(const nlohmann::json& json, SizeReport& report) {
    // Filled apart and assigned last, so a throw halfway leaves `report` as the caller had it.
    SizeReport read;
    read.allocatedBytes = json.at("allocatedBytes").get<int64_t>();
    read.apparentBytes = json.at("apparentBytes").get<int64_t>();
    read.freeableBytes = json.at("freeableBytes").get<int64_t>();
    read.fileCount = json.at("fileCount").get<int64_t>();
    read.directoryCount = json.at("directoryCount").get<int64_t>();
    read.credentialNamedFiles = json.at("credentialNamedFiles").get<int64_t>();
    read.unreadableEntries = json.at("unreadableEntries").get<int64_t>();
    read.otherVolumeEntries = json.at("otherVolumeEntries").get<int64_t>();
    read.complete = json.at("complete").get<bool>();
    // A null is taken as absent; anything else must be a string that parses as a date.
    if (auto it = json.find("newestChange"); it != json.end() && !it->is_null()) {
        auto date = IsoDate::parse(it->get<std::string>());
        // Thrown as one of the library's own exceptions, so callers catching
        // nlohmann::json::exception see a bad date too.
        if (!date) throw nlohmann::json::other_error::create(501, "newestChange is not an ISO-8601 date", &json);
        read.newestChange = *date;
    }
    report = read;
}

}  // namespace tesset

/*
 * Turns a set of measured sizes into one JSON text and back, and tells which cached paths a list
 * of change events makes stale. Loading reads the file, parses it and decodes it field by field; a
 * throw in the decoders is caught in load and makes the whole cache absent, so no caller gets a
 * partly read one. Saving builds the full text in memory before anything on disk is touched. Both
 * directions treat the cache as expendable: losing it costs a new measurement, not data.
 */
#include "core/foundation/size_cache.h"

#include "core/foundation/json_io.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "platform/real_path.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>

namespace tesset {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Decoding is strict: every field present and of its exact kind, numbers within their type.
const json& field(const json& object, const char* key) {
    if (!object.is_object()) throw std::runtime_error("not an object");
    return object.at(key);
}

// Parsed literals of zero or more are held as unsigned and negative ones as signed, so both forms
// are handled. The unsigned one is compared before the cast, since 18446744073709551615 cast to
// int64_t would become -1 and pass. Only `high` is tested there, which is enough while `low` is
// zero or less, as it is for both callers.
int64_t integer(const json& value, int64_t low, int64_t high) {
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(high)) throw std::runtime_error("out of range");
        return static_cast<int64_t>(v);
    }
    if (!value.is_number_integer()) throw std::runtime_error("not an integer");
    auto v = value.get<int64_t>();
    if (v < low || v > high) throw std::runtime_error("out of range");
    return v;
}

uint64_t unsignedInteger(const json& value) {
    if (!value.is_number_unsigned()) {
        // A json value built in code from a signed integer is held as signed even when positive;
        // -1 falls through to the throw.
        if (value.is_number_integer() && value.get<int64_t>() >= 0) return value.get<uint64_t>();
        throw std::runtime_error("not an unsigned integer");
    }
    return value.get<uint64_t>();
}

SizeCache::Entry decodeEntry(const json& object) {
    SizeCache::Entry entry;
    entry.size = field(object, "size").get<SizeReport>();
    entry.device = static_cast<int32_t>(
        integer(field(object, "device"), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    entry.inode = unsignedInteger(field(object, "inode"));
    const json& seconds = field(object, "seconds");
    if (!seconds.is_number()) throw std::runtime_error("seconds is not a number");
    entry.seconds = seconds.get<double>();
    entry.clonesAware = field(object, "clonesAware").get<bool>();
    return entry;
}

// One bad entry throws and so discards all the others. The version is only range-checked here;
// load compares it with the current one.
SizeCache decode(const json& object) {
    SizeCache cache;
    cache.version = static_cast<int>(
        integer(field(object, "version"), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    cache.history = field(object, "history").get<std::string>();
    cache.eventID = unsignedInteger(field(object, "eventID"));
    auto savedAt = IsoDate::parse(field(object, "savedAt").get<std::string>());
    if (!savedAt) throw std::runtime_error("savedAt is not an ISO-8601 date");
    cache.savedAt = *savedAt;
    const json& entries = field(object, "entries");
    if (!entries.is_object()) throw std::runtime_error("entries is not an object");
    for (const auto& [key, value] : entries.items()) cache.entries.emplace(key, decodeEntry(value));
    return cache;
}

ordered_json encodeEntry(const SizeCache::Entry& entry) {
    // The JSON library writes NaN and infinity as null, which decodeEntry would refuse, and with
    // it the whole file. Throwing here makes save give up and leave the file already there as it
    // is.
    if (!std::isfinite(entry.seconds)) throw std::domain_error("seconds is not a finite number");
    ordered_json object;
    // The report keeps its own encoding; only the outer records are written in field order.
    object["size"] = ordered_json::parse(json(entry.size).dump());
    object["device"] = entry.device;
    object["inode"] = entry.inode;
    object["seconds"] = entry.seconds;
    object["clonesAware"] = entry.clonesAware;
    return object;
}

std::string encode(const SizeCache& cache) {
    ordered_json object;
    object["version"] = cache.version;
    object["history"] = cache.history;
    object["eventID"] = cache.eventID;
    object["savedAt"] = IsoDate::format(cache.savedAt);
    ordered_json entries = ordered_json::object();
    for (const auto& [key, entry] : cache.entries) {
        // A key that is not UTF-8 cannot be stored faithfully; that item is simply measured next time.
        if (Text::isValidUTF8(key)) entries[key] = encodeEntry(entry);
    }
    object["entries"] = std::move(entries);
    // Strict handling throws on text that is not UTF-8, such as a bad `history`, rather than
    // altering it.
    return object.dump(-1, ' ', false, ordered_json::error_handler_t::strict);
}

}  // namespace

bool SizeCache::changed(const std::string& path, const std::vector<ChangeJournalEvent>& events) {
    // The root's "below" prefix is "/" itself, not "//".
    auto folder = [](const std::string& p) { return Text::endsWith(p, "/") ? p : p + "/"; };
    // For "/a/b" the prefix is "/a/b/", so an event at "/a/b/c" makes the path stale while one at
    // "/a/bc" does not.
    const std::string below = folder(path);
    for (const auto& event : events) {
        if (event.path == path) return true;
        if (Text::startsWith(event.path, below)) return true;
        // Here the roles turn round: an event at "/a" covers "/a/b" because that starts with
        // "/a/".
        if (event.scanBelow && Text::startsWith(path, folder(event.path))) return true;
    }
    return false;
}

std::string SizeCache::canonicalPath(const std::filesystem::path& url) {
    if (auto resolved = platform::realPath(url.c_str())) return *resolved;
    return Paths::standardized(url.native());
}

std::optional<SizeCache> SizeCacheStore::load() const {
    auto text = JsonIO::readFile(url);
    if (!text) return std::nullopt;
    auto parsed = JsonIO::decode(*text);
    if (!parsed) return std::nullopt;
    try {
        SizeCache cache = decode(*parsed);
        if (cache.version != SizeCache::currentVersion) return std::nullopt;
        return cache;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SizeCacheStore::save(const SizeCache& cache) const {
    std::string bytes;
    try {
        bytes = encode(cache);
    } catch (const std::exception&) {
        return;
    }
    try {
        JsonIO::createFolder(url.parent_path());
    } catch (const std::exception&) {
        // The write below fails when the folder really is missing.
    }
    try {
        JsonIO::writeAtomically(url, bytes);
    } catch (const std::exception&) {
        // The cache only saves time: the next scan measures again.
    }
}

}  // namespace tesset

#include "core/records/log_entry.h"

#include "core/foundation/error.h"
#include "core/foundation/json_io.h"
#include "core/records/run_receipt.h"
#include "core/foundation/strict_json.h"

#include <nlohmann/json.hpp>

#include <array>

namespace tesset {

using nlohmann::json;

namespace {
using K = LogEntry::Kind;
constexpr std::array<std::pair<K, std::string_view>, 7> kindNames{{{K::moved, "moved"},
                                                                   {K::skipped, "skipped"},
                                                                   {K::failed, "failed"},
                                                                   {K::restored, "restored"},
                                                                   {K::repoCheck, "repoCheck"},
                                                                   {K::emptied, "emptied"},
                                                                   {K::removedLocalCopies, "removedLocalCopies"}}};
}  // namespace

std::string toString(LogEntry::Kind kind) {
    for (const auto& [k, name] : kindNames)
        if (k == kind) return std::string(name);
    return "moved";
}

std::optional<LogEntry::Kind> parseLogEntryKind(std::string_view raw) {
    for (const auto& [k, name] : kindNames)
        if (name == raw) return k;
    return std::nullopt;
}

void to_json(json& j, const LogEntry& e) {
    j = json::object();
    j["date"] = IsoDate::format(e.date);
    j["runID"] = e.runID;
    j["kind"] = toString(e.kind);
    if (e.title) j["title"] = *e.title;
    if (e.originalPath) j["originalPath"] = *e.originalPath;
    if (e.trashedPath) j["trashedPath"] = *e.trashedPath;
    if (e.bytes) j["bytes"] = *e.bytes;
    if (e.message) j["message"] = *e.message;
}

// Keys in sorted order, as the encoder writes them.
void appendJson(std::string& out, const LogEntry& e) {
    JsonIO::ObjectText object(out);
    if (e.bytes) object.integer("bytes", *e.bytes);
    object.string("date", IsoDate::format(e.date));
    object.string("kind", toString(e.kind));
    if (e.message) object.string("message", *e.message);
    if (e.originalPath) object.string("originalPath", *e.originalPath);
    object.string("runID", e.runID);
    if (e.title) object.string("title", *e.title);
    if (e.trashedPath) object.string("trashedPath", *e.trashedPath);
    object.close();
}

void from_json(const json& j, LogEntry& out) {
    StrictJson::requireObject(j, "log line");
    LogEntry e;
    e.date = StrictJson::date(j, "date");
    e.runID = StrictJson::string(j, "runID");
    auto kind = parseLogEntryKind(StrictJson::string(j, "kind"));
    if (!kind) throw Error("The stored log line has an unknown kind.");
    e.kind = *kind;
    e.title = StrictJson::optionalString(j, "title");
    e.originalPath = StrictJson::optionalString(j, "originalPath");
    e.trashedPath = StrictJson::optionalString(j, "trashedPath");
    e.bytes = StrictJson::optionalInt64(j, "bytes");
    e.message = StrictJson::optionalString(j, "message");
    out = std::move(e);
}

LogEntry LogEntry::restored(const MoveOutcome& outcome, std::optional<std::string> message) {
    LogEntry entry;
    entry.date = IsoDate::now();
    entry.runID = outcome.runID;
    entry.kind = Kind::restored;
    entry.title = outcome.title;
    entry.originalPath = outcome.originalPath;
    entry.trashedPath = outcome.trashedPath;
    entry.bytes = outcome.bytes;
    entry.message = std::move(message);
    return entry;
}

}  // namespace tesset

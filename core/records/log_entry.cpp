/*
 * Turns log entries into JSON and back, and builds the entry for a restored item. EntryFields is
 * the single list of stored fields behind to_json, from_json and appendJson, while the kinds table
 * gives each kind its stored word in both directions.
 */
#include "core/records/log_entry.h"

#include "core/foundation/enum_table.h"
#include "core/records/record_fields.h"
#include "core/records/run_receipt.h"

#include <nlohmann/json.hpp>

namespace tesset {

using nlohmann::json;

namespace {
using K = LogEntry::Kind;
// These words are what existing logs hold: changing one makes older lines with it unreadable.
constexpr auto kinds = enumTable<K>({{K::moved, "moved"},
                                     {K::skipped, "skipped"},
                                     {K::failed, "failed"},
                                     {K::restored, "restored"},
                                     {K::repoCheck, "repoCheck"},
                                     {K::emptied, "emptied"},
                                     {K::removedLocalCopies, "removedLocalCopies"}});
}  // namespace

// Must stand before the field list is first used with a kind, since a specialization declared
// after its first use is ill-formed.
template <>
struct RecordFields::Codec<LogEntry::Kind> : RecordFields::EnumCodec<LogEntry::Kind, parseLogEntryKind> {};

std::string toString(LogEntry::Kind kind) { return kinds.raw(kind); }
std::optional<LogEntry::Kind> parseLogEntryKind(std::string_view raw) { return kinds.parse(raw); }

namespace {

// The stored fields of a line, keys in sorted order (record_fields.h).
struct EntryFields {
    template <class Entry, class Field>
    void operator()(Entry& e, Field&& field) const {
        field("bytes", e.bytes);
        field("date", e.date);
        field("kind", e.kind);
        field("message", e.message);
        field("originalPath", e.originalPath);
        field("runID", e.runID);
        field("title", e.title);
        field("trashedPath", e.trashedPath);
    }
};

}  // namespace

void to_json(json& j, const LogEntry& e) { RecordFields::put(j, e, EntryFields{}); }
// The entry is read whole before it is assigned, so a line that throws leaves e unchanged.
void from_json(const json& j, LogEntry& e) { e = RecordFields::read<LogEntry>(j, "log line", EntryFields{}); }
void appendJson(std::string& out, const LogEntry& e) { RecordFields::append(out, e, EntryFields{}); }

// The line carries the run ID of the move being undone, not a new one, so it can be matched to
// that run; only the date is fresh. Both paths are copied as the outcome recorded them, so
// trashedPath tells where the item lay before the restore.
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

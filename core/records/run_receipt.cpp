/*
 * Turns receipts, outcomes and repository checks into JSON and back, and sums up a receipt from
 * its outcomes. One field list per record type drives three paths: a JSON tree through to_json, a
 * read through from_json and text written directly by appendJson. A stored field is therefore
 * added in one place, its list, and takes part in all three. The moved and planned lists and
 * totals are worked out anew at each call, so they follow any change to the outcomes.
 */
#include "core/records/run_receipt.h"

#include "core/foundation/display_texts.h"
#include "core/foundation/enum_table.h"
#include "core/foundation/saturating.h"
#include "core/records/record_fields.h"

#include <nlohmann/json.hpp>

namespace tesset {

using nlohmann::json;

// How the record's own kinds are stored.
template <>
struct RecordFields::Codec<RunKind> : RecordFields::EnumCodec<RunKind, parseRunKind> {};
template <>
struct RecordFields::Codec<MoveOutcome::Status> : RecordFields::EnumCodec<MoveOutcome::Status, parseMoveOutcomeStatus> {};
// A reinstall step has its own JSON conversion instead of a raw name. `put` and `append` both go
// through that conversion, which keeps the tree and the directly written text alike.
template <>
struct RecordFields::Codec<ReinstallStep> {
    static void put(json& j, const char* key, const ReinstallStep& step) { j[key] = step; }
    static ReinstallStep read(const json& j, const char* key) { return StrictJson::required(j, key).get<ReinstallStep>(); }
    static void append(JsonIO::ObjectText& object, const char* key, const ReinstallStep& step) {
        object.key(key) += JsonIO::encode(json(step));
    }
};

namespace {
// These spellings are what stored receipts hold. Changing one would leave the records already
// written with a name that no longer parses.
constexpr auto runKinds =
    enumTable<RunKind>({{RunKind::manual, "manual"}, {RunKind::scheduled, "scheduled"}, {RunKind::dryRun, "dryRun"}});
using S = MoveOutcome::Status;
constexpr auto statuses =
    enumTable<S>({{S::moved, "moved"}, {S::skipped, "skipped"}, {S::failed, "failed"}, {S::planned, "planned"}});
}  // namespace

std::string toString(RunKind kind) { return runKinds.raw(kind); }
std::optional<RunKind> parseRunKind(std::string_view raw) { return runKinds.parse(raw); }
std::string toString(MoveOutcome::Status status) { return statuses.raw(status); }
std::optional<MoveOutcome::Status> parseMoveOutcomeStatus(std::string_view raw) { return statuses.parse(raw); }

// Gives copies in the order of the run, so changing them leaves the receipt as it was; no match
// gives an empty list.
static std::vector<MoveOutcome> withStatus(const std::vector<MoveOutcome>& outcomes, MoveOutcome::Status status) {
    std::vector<MoveOutcome> out;
    for (const auto& o : outcomes)
        if (o.status == status) out.push_back(o);
    return out;
}

// Adds with saturation because plain signed addition would be undefined on overflow; with no
// matching outcome the total is 0.
static int64_t bytesWithStatus(const std::vector<MoveOutcome>& outcomes, MoveOutcome::Status status) {
    int64_t total = 0;
    for (const auto& o : outcomes)
        if (o.status == status) total = Saturating::add(total, o.bytes);
    return total;
}

std::vector<MoveOutcome> RunReceipt::moved() const { return withStatus(outcomes, MoveOutcome::Status::moved); }
std::vector<MoveOutcome> RunReceipt::planned() const { return withStatus(outcomes, MoveOutcome::Status::planned); }
int64_t RunReceipt::movedBytes() const { return bytesWithStatus(outcomes, MoveOutcome::Status::moved); }
int64_t RunReceipt::plannedBytes() const { return bytesWithStatus(outcomes, MoveOutcome::Status::planned); }

bool RunReceipt::allReposIdentical() const {
    for (const auto& check : repoChecks)
        if (!check.identical) return false;
    return true;
}

namespace {

// The stored fields of each record, keys in sorted order (record_fields.h).
void shown(std::string& title) { title = DisplayTexts::shown(title); }

// `Outcome` is a template parameter so that one list takes a const outcome when writing and a
// changeable one when reading. The calls must stay in sorted key order: the JSON tree sorts its
// keys by itself, while directly written text follows the order of the calls, so a misplaced field
// would make the two forms differ.
struct OutcomeFields {
    template <class Outcome, class Field>
    void operator()(Outcome& o, Field&& field) const {
        field("bytes", o.bytes, RecordFields::notNegative);
        field("contentHash", o.contentHash);
        field("ecosystem", o.ecosystem);
        field("itemID", o.itemID);
        field("keeperPath", o.keeperPath);
        field("originalDigest", o.originalDigest);
        field("originalPath", o.originalPath);
        field("reason", o.reason);
        field("reinstall", o.reinstall);
        field("runID", o.runID);
        field("status", o.status);
        // `shown` rewrites the title it is given in place, which is why it takes a plain
        // reference.
        field("title", o.title, shown);
        field("trashedBirth", o.trashedBirth);
        field("trashedDevice", o.trashedDevice);
        field("trashedInode", o.trashedInode);
        field("trashedPath", o.trashedPath);
    }
};

struct RepoCheckFields {
    template <class Check, class Field>
    void operator()(Check& c, Field&& field) const {
        field("differences", c.differences);
        field("filesChecked", c.filesChecked, RecordFields::notNegative);
        field("identical", c.identical);
        field("repo", c.repo);
    }
};

// `unsaved` is said to whoever ran the run, never stored.
struct ReceiptFields {
    template <class Receipt, class Field>
    void operator()(Receipt& r, Field&& field) const {
        field("finishedAt", r.finishedAt);
        field("freeAfter", r.freeAfter, RecordFields::notNegative);
        field("freeBefore", r.freeBefore, RecordFields::notNegative);
        field("id", r.id);
        field("kind", r.kind);
        field("note", r.note);
        field("outcomes", r.outcomes);
        field("repoChecks", r.repoChecks);
        field("startedAt", r.startedAt);
    }
};

}  // namespace

void to_json(json& j, const MoveOutcome& o) { RecordFields::put(j, o, OutcomeFields{}); }
// The outcome is read whole before it is assigned, so a read that throws leaves `o` as it was. The
// other two from_json functions work the same way.
void from_json(const json& j, MoveOutcome& o) { o = RecordFields::read<MoveOutcome>(j, "outcome", OutcomeFields{}); }
void appendJson(std::string& out, const MoveOutcome& o) { RecordFields::append(out, o, OutcomeFields{}); }

void to_json(json& j, const RepoCheck& c) { RecordFields::put(j, c, RepoCheckFields{}); }
void from_json(const json& j, RepoCheck& c) { c = RecordFields::read<RepoCheck>(j, "repository check", RepoCheckFields{}); }
void appendJson(std::string& out, const RepoCheck& c) { RecordFields::append(out, c, RepoCheckFields{}); }

void to_json(json& j, const RunReceipt& r) { RecordFields::put(j, r, ReceiptFields{}); }
void from_json(const json& j, RunReceipt& r) { r = RecordFields::read<RunReceipt>(j, "receipt", ReceiptFields{}); }

void appendJson(std::string& out, const RunReceipt& r) {
    // Sized once: growing a receipt of thousands of outcomes step by step costs more than writing it.
    auto sizeOf = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
    // An estimate, not a limit: 256 bytes for the receipt, 320 for the keys and short values of
    // each outcome, and its longer texts. One outcome with 150 bytes of such texts gives 256 + 320
    // + 150 = 726. Escaped characters or repository checks can take more, and the string then
    // simply grows.
    std::size_t size = 256;
    for (const auto& o : r.outcomes)
        size += 320 + o.runID.size() + o.itemID.size() + o.title.size() + o.originalPath.size() +
                sizeOf(o.trashedPath) + sizeOf(o.reason);
    // Counts from the present size because `out` may already hold text that the receipt is
    // appended to.
    out.reserve(out.size() + size);
    RecordFields::append(out, r, ReceiptFields{});
}

}  // namespace tesset

#include "core/records/run_receipt.h"

#include "core/foundation/display_texts.h"
#include "core/foundation/error.h"
#include "core/foundation/json_io.h"
#include "core/foundation/saturating.h"
#include "core/foundation/strict_json.h"

#include <nlohmann/json.hpp>

#include <type_traits>

namespace tesset {

using nlohmann::json;

std::string toString(RunKind kind) {
    switch (kind) {
        case RunKind::manual: return "manual";
        case RunKind::scheduled: return "scheduled";
        case RunKind::dryRun: return "dryRun";
    }
    return "manual";
}

std::optional<RunKind> parseRunKind(std::string_view raw) {
    for (RunKind kind : {RunKind::manual, RunKind::scheduled, RunKind::dryRun})
        if (toString(kind) == raw) return kind;
    return std::nullopt;
}

std::string toString(MoveOutcome::Status status) {
    switch (status) {
        case MoveOutcome::Status::moved: return "moved";
        case MoveOutcome::Status::skipped: return "skipped";
        case MoveOutcome::Status::failed: return "failed";
        case MoveOutcome::Status::planned: return "planned";
    }
    return "planned";
}

std::optional<MoveOutcome::Status> parseMoveOutcomeStatus(std::string_view raw) {
    using S = MoveOutcome::Status;
    for (S status : {S::moved, S::skipped, S::failed, S::planned})
        if (toString(status) == raw) return status;
    return std::nullopt;
}

// A size below zero only a damaged receipt holds: it reads as 0, so it can't lower a total.
static int64_t notNegative(int64_t size) { return size < 0 ? 0 : size; }
static std::optional<int64_t> notNegative(std::optional<int64_t> size) {
    return size ? std::optional(notNegative(*size)) : std::nullopt;
}

static std::vector<MoveOutcome> withStatus(const std::vector<MoveOutcome>& outcomes, MoveOutcome::Status status) {
    std::vector<MoveOutcome> out;
    for (const auto& o : outcomes)
        if (o.status == status) out.push_back(o);
    return out;
}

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

template <typename T>
static void putIf(json& j, const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
}

void to_json(json& j, const MoveOutcome& o) {
    j = json::object();
    j["runID"] = o.runID;
    j["itemID"] = o.itemID;
    j["title"] = o.title;
    j["originalPath"] = o.originalPath;
    putIf(j, "trashedPath", o.trashedPath);
    j["bytes"] = o.bytes;
    j["status"] = toString(o.status);
    putIf(j, "reason", o.reason);
    putIf(j, "trashedDevice", o.trashedDevice);
    putIf(j, "trashedInode", o.trashedInode);
    putIf(j, "trashedBirth", o.trashedBirth);
    putIf(j, "keeperPath", o.keeperPath);
    putIf(j, "contentHash", o.contentHash);
    putIf(j, "reinstall", o.reinstall);
    putIf(j, "ecosystem", o.ecosystem);
    putIf(j, "originalDigest", o.originalDigest);
}

void from_json(const json& j, MoveOutcome& out) {
    StrictJson::requireObject(j, "outcome");
    MoveOutcome o;
    o.runID = StrictJson::string(j, "runID");
    o.itemID = StrictJson::string(j, "itemID");
    o.title = DisplayTexts::shown(StrictJson::string(j, "title"));
    o.originalPath = StrictJson::string(j, "originalPath");
    o.trashedPath = StrictJson::optionalString(j, "trashedPath");
    o.bytes = notNegative(StrictJson::int64(j, "bytes"));
    auto status = parseMoveOutcomeStatus(StrictJson::string(j, "status"));
    if (!status) throw Error("The stored outcome has an unknown status.");
    o.status = *status;
    o.reason = StrictJson::optionalString(j, "reason");
    o.trashedDevice = StrictJson::optionalInt32(j, "trashedDevice");
    o.trashedInode = StrictJson::optionalUInt64(j, "trashedInode");
    o.trashedBirth = StrictJson::optionalInt64(j, "trashedBirth");
    o.keeperPath = StrictJson::optionalString(j, "keeperPath");
    o.contentHash = StrictJson::optionalString(j, "contentHash");
    if (const json* step = StrictJson::optional(j, "reinstall")) o.reinstall = step->get<ReinstallStep>();
    o.ecosystem = StrictJson::optionalString(j, "ecosystem");
    o.originalDigest = StrictJson::optionalString(j, "originalDigest");
    out = std::move(o);
}

void to_json(json& j, const RepoCheck& c) {
    j = json{{"repo", c.repo},
             {"filesChecked", c.filesChecked},
             {"identical", c.identical},
             {"differences", c.differences}};
}

template <typename T>
static std::vector<T> records(const json& j, const char* key) {
    const json& value = StrictJson::required(j, key);
    if (!value.is_array()) throw Error(std::string("The stored value of \"") + key + "\" isn't a list.");
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) out.push_back(item.get<T>());
    return out;
}

void from_json(const json& j, RepoCheck& out) {
    StrictJson::requireObject(j, "repository check");
    RepoCheck c;
    c.repo = StrictJson::string(j, "repo");
    c.filesChecked = notNegative(StrictJson::int64(j, "filesChecked"));
    c.identical = StrictJson::boolean(j, "identical");
    c.differences = records<std::string>(j, "differences");
    out = std::move(c);
}

void to_json(json& j, const RunReceipt& r) {
    j = json::object();
    j["id"] = r.id;
    j["startedAt"] = IsoDate::format(r.startedAt);
    j["finishedAt"] = IsoDate::format(r.finishedAt);
    putIf(j, "freeBefore", r.freeBefore);
    putIf(j, "freeAfter", r.freeAfter);
    j["outcomes"] = r.outcomes;
    j["repoChecks"] = r.repoChecks;
    if (r.kind) j["kind"] = toString(*r.kind);
    putIf(j, "note", r.note);
}

void from_json(const json& j, RunReceipt& out) {
    StrictJson::requireObject(j, "receipt");
    RunReceipt r;
    r.id = StrictJson::string(j, "id");
    r.startedAt = StrictJson::date(j, "startedAt");
    r.finishedAt = StrictJson::date(j, "finishedAt");
    r.freeBefore = notNegative(StrictJson::optionalInt64(j, "freeBefore"));
    r.freeAfter = notNegative(StrictJson::optionalInt64(j, "freeAfter"));
    r.outcomes = records<MoveOutcome>(j, "outcomes");
    r.repoChecks = records<RepoCheck>(j, "repoChecks");
    if (auto raw = StrictJson::optionalString(j, "kind")) {
        r.kind = parseRunKind(*raw);
        if (!r.kind) throw Error("The stored receipt has an unknown run kind.");
    }
    r.note = StrictJson::optionalString(j, "note");
    out = std::move(r);
}

namespace {

// The length of an optional text, without copying it.
std::size_t sizeOf(const std::optional<std::string>& text) { return text ? text->size() : 0; }

void putIf(JsonIO::ObjectText& object, std::string_view name, const std::optional<std::string>& value) {
    if (value) object.string(name, *value);
}

template <typename Integer>
void putIf(JsonIO::ObjectText& object, std::string_view name, const std::optional<Integer>& value) {
    if (!value) return;
    if constexpr (std::is_signed_v<Integer>)
        object.integer(name, *value);
    else
        object.unsignedInteger(name, *value);
}

template <typename T>
void appendList(std::string& out, const std::vector<T>& values) {
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out.push_back(',');
        if constexpr (std::is_same_v<T, std::string>)
            JsonIO::appendString(out, values[i]);
        else
            appendJson(out, values[i]);
    }
    out.push_back(']');
}

}  // namespace

// Keys in sorted order, as the encoder writes them.
void appendJson(std::string& out, const MoveOutcome& o) {
    JsonIO::ObjectText object(out);
    object.integer("bytes", o.bytes);
    putIf(object, "contentHash", o.contentHash);
    putIf(object, "ecosystem", o.ecosystem);
    object.string("itemID", o.itemID);
    putIf(object, "keeperPath", o.keeperPath);
    putIf(object, "originalDigest", o.originalDigest);
    object.string("originalPath", o.originalPath);
    putIf(object, "reason", o.reason);
    if (o.reinstall) object.key("reinstall") += JsonIO::encode(json(*o.reinstall));
    object.string("runID", o.runID);
    object.string("status", toString(o.status));
    object.string("title", o.title);
    putIf(object, "trashedBirth", o.trashedBirth);
    putIf(object, "trashedDevice", o.trashedDevice);
    putIf(object, "trashedInode", o.trashedInode);
    putIf(object, "trashedPath", o.trashedPath);
    object.close();
}

void appendJson(std::string& out, const RepoCheck& c) {
    JsonIO::ObjectText object(out);
    appendList(object.key("differences"), c.differences);
    object.integer("filesChecked", c.filesChecked);
    object.boolean("identical", c.identical);
    object.string("repo", c.repo);
    object.close();
}

void appendJson(std::string& out, const RunReceipt& r) {
    // Sized once: growing a receipt of thousands of outcomes step by step costs more than writing it.
    std::size_t size = 256;
    for (const auto& o : r.outcomes)
        size += 320 + o.runID.size() + o.itemID.size() + o.title.size() + o.originalPath.size() +
                sizeOf(o.trashedPath) + sizeOf(o.reason);
    out.reserve(out.size() + size);
    JsonIO::ObjectText object(out);
    object.string("finishedAt", IsoDate::format(r.finishedAt));
    putIf(object, "freeAfter", r.freeAfter);
    putIf(object, "freeBefore", r.freeBefore);
    object.string("id", r.id);
    if (r.kind) object.string("kind", toString(*r.kind));
    putIf(object, "note", r.note);
    appendList(object.key("outcomes"), r.outcomes);
    appendList(object.key("repoChecks"), r.repoChecks);
    object.string("startedAt", IsoDate::format(r.startedAt));
    object.close();
}

}  // namespace tesset

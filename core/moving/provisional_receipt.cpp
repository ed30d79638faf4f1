#include "core/moving/provisional_receipt.h"

#include "core/foundation/json_io.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace tesset {

ProvisionalReceipt::ProvisionalReceipt(ActionLog log, RunReceipt header) : log_(std::move(log)), current_(std::move(header)) {
    current_.outcomes.clear();
    current_.repoChecks.clear();
    current_.freeAfter.reset();
}

void ProvisionalReceipt::record(const MoveOutcome& outcome, Date now) {
    if (!outcome.trashedPath) return;
    if (partNumber_ == 0 || current_.outcomes.size() >= outcomesPerPart) {
        ++partNumber_;
        current_.outcomes.clear();
    }
    current_.outcomes.push_back(outcome);
    savePart(now);
}

void ProvisionalReceipt::savePart(Date now) {
    current_.finishedAt = now;
    try {
        // The receipts folder of the record layout; every part keeps the run's id inside. Not synced
        // to disk: the parts guard against the process dying, and the final receipt is synced.
        const auto folder = log_.directory / "receipts";
        const std::string suffix = partNumber_ == 1 ? "" : "-part" + std::to_string(partNumber_);
        const auto file = folder / (current_.id + suffix + ".json");
        JsonIO::createFolder(folder);
        JsonIO::writeAtomically(file, JsonIO::encode(nlohmann::json(current_)), false);
        if (partNumber_ > 1 && (laterParts_.empty() || laterParts_.back() != file)) laterParts_.push_back(file);
    } catch (const std::exception&) {
        // Best effort: a record that can't be written never stops a move.
    }
}

void ProvisionalReceipt::finish(const RunReceipt& receipt) {
    try {
        log_.save(receipt);
    } catch (const std::exception&) {
        return;
    }
    for (const auto& file : laterParts_) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

}  // namespace tesset

#pragma once
#include "core/moving/action_log.h"
#include "core/moving/run_receipt.h"

#include <cstddef>
#include <filesystem>
#include <vector>

namespace tesset {

// Keeps what a running move has put away findable if the process dies before the run's final
// receipt is written. Each outcome that left something at a trashed path is saved at once, as an
// ordinary receipt under the run's id, so the waiting-item reader lists it. To keep the bytes
// written linear in the run's size, the outcomes go into parts of at most `outcomesPerPart`: the
// first part is receipts/<id>.json (which the final receipt replaces atomically), later parts are
// receipts/<id>-part<N>.json, removed once the final receipt is saved. Writing is best effort.
class ProvisionalReceipt {
public:
    static constexpr std::size_t outcomesPerPart = 8;

    // `header` gives id, startedAt, freeBefore, kind and note; its outcomes are ignored.
    ProvisionalReceipt(ActionLog log, RunReceipt header);

    // Saves the outcome into the current part when it has a trashed path; `now` is the part's finishedAt.
    void record(const MoveOutcome& outcome, Date now);

    // Saves the final receipt over the first part, then removes the later parts. When the final
    // receipt can't be saved, the parts stay as the run's record. Never throws.
    void finish(const RunReceipt& receipt);

private:
    void savePart(Date now);

    ActionLog log_;
    RunReceipt current_;
    std::size_t partNumber_ = 0;
    std::vector<std::filesystem::path> laterParts_;
};

}  // namespace tesset

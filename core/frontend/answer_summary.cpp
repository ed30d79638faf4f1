/*
 * Reduces facts a front end already has to one headline, an amount, a line of detail and the step
 * to highlight. The checks in of() run in order and the first match wins, so a selection outranks
 * findings, and findings outrank bytes waiting in the Trash. The active step is an index into
 * steps(), and is absent once nothing is left to do.
 */
#include "core/frontend/answer_summary.h"

namespace tesset {

const std::string& AnswerSummary::about() {
    static const std::string text = "Mivane shows what takes up space. Anything you clear can be put back.";
    return text;
}

const std::array<AnswerSummary::Step, 3>& AnswerSummary::steps() {
    static const std::array<Step, 3> list{
        Step{"Scan", "Names, sizes and dates. Your documents aren't opened."},
        Step{"Choose", "Nothing moves until you say so."},
        Step{"Undo", "It goes to the Trash, or is held if cooling off is on."},
    };
    return list;
}

AnswerSummary AnswerSummary::of(bool scanned, int64_t foundBytes, int chosenCount, int64_t chosenBytes,
                                bool chosenOnlySafe, int64_t waitingBytes, std::optional<int64_t> freeBytes) {
    if (!scanned) return {Stage::looking, std::nullopt, "Looking at your Mac\u2026", about(), 0};
    // The count decides, not the size: one chosen item of 0 bytes still gives the ready stage.
    if (chosenCount >= 1) {
        return {Stage::ready, chosenBytes, chosenOnlySafe ? "you can safely get back." : "chosen to move.", about(), 1};
    }
    if (foundBytes >= 1) return {Stage::nothingChosen, foundBytes, "you could safely get back.", "Tick what you want to clear.", 1};
    if (waitingBytes >= 1) {
        return {Stage::waiting, waitingBytes, "is waiting in the Trash.", "Empty the Trash to free it, or put it back.", 2};
    }
    return {Stage::clear, freeBytes, freeBytes ? "free on this Mac." : "Nothing to clear right now.",
            "Your own files may hold more.", std::nullopt};
}

}  // namespace tesset

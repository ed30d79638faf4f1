/*
 * Checks which stage, amount, headline, advice and step the summary gives for a set of numbers.
 * The cases show an order of choice: looking wins while the first argument is false, then what is
 * chosen, then what could be chosen, then the Trash, and last the free space or nothing at all.
 */
#include "core/frontend/answer_summary.h"

#include <gtest/gtest.h>

using namespace tesset;
using Stage = AnswerSummary::Stage;

TEST(AnswerSummaryTest, Rules) {
    const std::string about = "Mivane shows what takes up space. Anything you clear can be put back.";
    EXPECT_EQ(AnswerSummary::of(false, 5, 3, 9, true, 7, 100),
              (AnswerSummary{Stage::looking, std::nullopt, "Looking at your Mac\xE2\x80\xA6", about, 0}));
    EXPECT_EQ(AnswerSummary::of(true, 5, 2, 0, false, 7, 100), (AnswerSummary{Stage::ready, 0, "chosen to move.", about, 1}));
    EXPECT_EQ(AnswerSummary::of(true, 5, 1, 9, true, 7, 100).headline, "you can safely get back.");
    // An amount of 1 still to choose outranks 1000000 in the Trash; at -5, in the next case, the
    // Trash gets the headline.
    EXPECT_EQ(AnswerSummary::of(true, 1, 0, 0, true, 1000000, 100),
              (AnswerSummary{Stage::nothingChosen, 1, "you could safely get back.", "Tick what you want to clear.", 1}));
    EXPECT_EQ(AnswerSummary::of(true, -5, 0, 0, true, 7, 100),
              (AnswerSummary{Stage::waiting, 7, "is waiting in the Trash.", "Empty the Trash to free it, or put it back.", 2}));
    EXPECT_EQ(AnswerSummary::of(true, 0, 0, 0, true, 0, std::nullopt),
              (AnswerSummary{Stage::clear, std::nullopt, "Nothing to clear right now.", "Your own files may hold more.", std::nullopt}));
    // A negative Trash amount counts as none, so the free space is shown.
    EXPECT_EQ(AnswerSummary::of(true, 0, 0, 0, true, -1, 42).headline, "free on this Mac.");
    EXPECT_EQ(AnswerSummary::steps()[2].id(), "Undo");
    EXPECT_EQ(AnswerSummary::steps()[0].detail, "Names, sizes and dates. Your documents aren't opened.");
}

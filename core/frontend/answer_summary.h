#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tesset {

// The one-glance answer to "how much can I get back", from facts a front end already has.
struct AnswerSummary {
    enum class Stage { looking, ready, nothingChosen, waiting, clear };
    struct Step {
        std::string title;
        std::string detail;
        const std::string& id() const { return title; }
        bool operator==(const Step&) const = default;
    };

    Stage stage = Stage::looking;
    std::optional<int64_t> bytes;
    std::string headline;
    std::string detail;
    std::optional<int> activeStep;

    static const std::string& about();
    static const std::array<Step, 3>& steps();

    static AnswerSummary of(bool scanned, int64_t foundBytes, int chosenCount, int64_t chosenBytes, bool chosenOnlySafe,
                            int64_t waitingBytes, std::optional<int64_t> freeBytes);

    bool operator==(const AnswerSummary&) const = default;
};

}  // namespace tesset

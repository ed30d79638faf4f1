#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tesset::fuzz {

// Inputs too big to keep as corpus files, made afresh for each replay.
struct GeneratedInput {
    std::string name;
    std::string bytes;
};

std::vector<GeneratedInput> generatedInputs(std::string_view parser);

}  // namespace tesset::fuzz

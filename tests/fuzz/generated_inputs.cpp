#include "tests/fuzz/generated_inputs.h"

namespace tesset::fuzz {
namespace {

std::string repeated(std::string_view piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Lines and words far longer than any tool writes, and a great many empty lines.
void addLongText(std::vector<GeneratedInput>& out) {
    out.push_back({"one 4 MiB line", std::string(4u << 20, 'x')});
    out.push_back({"a million line feeds", std::string(1u << 20, '\n')});
    out.push_back({"a million words", repeated("ab ", 1u << 20)});
}

}  // namespace

std::vector<GeneratedInput> generatedInputs(std::string_view parser) {
    std::vector<GeneratedInput> out;
    // The question reader caps a question's length; a long one is only read once that holds.
    if (parser != "question") addLongText(out);
    return out;
}

}  // namespace tesset::fuzz

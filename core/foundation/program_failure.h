#pragma once
#include <exception>
#include <ostream>
#include <string>
#include <string_view>

namespace tesset {

// The last word of a program whose run threw: called inside a `catch (...)` block of `main`, it
// writes one sentence to `err` and returns the exit status (1). A tesset::Error's own sentence is
// written as it is; anything else is named after `program`. Never throws.
int programFailed(std::ostream& err, std::string_view program) noexcept;

// What a failure caught from a collaborator says, as a sentence: a tesset::Error its own, running
// out of memory ours, anything else ours with the library's text in parentheses after it.
std::string failureSentence(const std::exception& error);

}  // namespace tesset

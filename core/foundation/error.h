#pragma once
#include <stdexcept>
#include <string>

namespace tesset {

// Every failure that reaches a user: what() is the complete English sentence.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace tesset

#pragma once
#include <functional>
#include <string>

namespace tesset::testing {

// What `body` throws: the exception's text, or "" when it throws nothing.
std::string errorOf(const std::function<void()>& body);
// The errno of the FileOperationError `body` throws, or 0 when it throws nothing.
int fileErrorOf(const std::function<void()>& body);

}  // namespace tesset::testing

/*
 * Runs a body and turns the exception it throws into a value a test can compare; exceptions of
 * other types pass through to the caller.
 */
#include "tests/support/error_of.h"

#include "platform/file_operations.h"

#include <exception>

namespace tesset::testing {

std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

int fileErrorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const platform::FileOperationError& error) {
        return error.code();
    }
    return 0;
}

}  // namespace tesset::testing

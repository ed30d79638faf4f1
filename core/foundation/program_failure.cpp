/*
 * Turns an exception into one sentence, either written to a stream at the end of a program or
 * returned as text. Both ways test the more specific types before the general one, because
 * std::bad_alloc is itself a std::exception.
 */
#include "core/foundation/program_failure.h"

#include "core/foundation/error.h"

#include <exception>
#include <new>
#include <string>

namespace tesset {

int programFailed(std::ostream& err, std::string_view program) noexcept {
    try {
        try {
            // Rethrows the exception being handled to find its type. With none being handled, this
            // would terminate the program.
            throw;
        } catch (const Error& error) {
            err << error.what() << "\n";
        } catch (const std::bad_alloc&) {
            err << program << " stopped: the system ran out of memory.\n";
        } catch (const std::exception& error) {
            err << program << " stopped unexpectedly (" << error.what() << ").\n";
        } catch (...) {
            err << program << " stopped unexpectedly.\n";
        }
        err.flush();
    } catch (...) {
        // The stream itself failed: there is nothing left to tell it with.
    }
    return 1;
}

std::string failureSentence(const std::exception& error) {
    if (dynamic_cast<const Error*>(&error)) return error.what();
    if (dynamic_cast<const std::bad_alloc*>(&error)) return "The system ran out of memory.";
    return std::string("Something failed unexpectedly (") + error.what() + ").";
}

}  // namespace tesset

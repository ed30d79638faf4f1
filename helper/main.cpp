/*
 * Runs the helper program behind a network lock, hands it the standard streams and turns any
 * escaping exception into an exit status.
 */
#include "core/foundation/no_network.h"
#include "core/foundation/program_failure.h"
#include "core/helperlink/helper_program.h"

#include <iostream>

int main(int argc, char** argv) {
    try {
        // The lock comes before anything is read: arguments, environment or files.
        const auto lockFailure = tesset::NoNetwork::lockDown();
        tesset::NoNetwork::reportIfAsked(lockFailure);
        // Skips the program's name; with argc 0 the range is empty.
        std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        return tesset::HelperProgram::main(arguments, tesset::HelperProgram::system(std::cout, std::cerr));
    } catch (...) {
        std::cout.flush();
        return tesset::programFailed(std::cerr, "Mivane's helper");
    }
}

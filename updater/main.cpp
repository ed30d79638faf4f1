/*
 * Runs the updater with the system's services on the standard streams, and turns anything thrown
 * into a reported failure.
 */
#include "core/foundation/program_failure.h"
#include "updater/updater_app.h"

#include <iostream>

int main(int argc, char** argv) {
    try {
        // Skips the program's name, and copes with an argc of zero.
        std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        return tesset::TessetUpdaterApp::run(arguments, tesset::Updater::systemServices(), std::cin, std::cout);
    } catch (...) {
        std::cout.flush();
        return tesset::programFailed(std::cerr, "Mivane's updater");
    }
}

#include "updater/updater_app.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return tesset::TessetUpdaterApp::run(arguments, tesset::Updater::systemServices(), std::cin, std::cout);
}

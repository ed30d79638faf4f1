#pragma once
#include "updater/updater.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tesset {

// The updater program: one Updater for the whole run and its window, drawn as a text panel at each
// stage once shown. An empty line presses the default button; "q" or the end of input the cancel
// one, or "OK" where there is none.
class TessetUpdaterApp {
public:
    // Quiet when any argument is exactly "--background"; every other argument is ignored.
    static bool isQuiet(const std::vector<std::string>& arguments);

    // Runs the program over the services (their terminate, observer and bringForward are the
    // program's own); returns the exit status.
    static int run(const std::vector<std::string>& arguments, Updater::Services services, std::istream& input,
                   std::ostream& output);
};

}  // namespace tesset

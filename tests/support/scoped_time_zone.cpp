/*
 * Swaps the TZ variable for the length of a scope, calling tzset after each change.
 */
#include "tests/support/scoped_time_zone.h"

#include <cstdlib>
#include <ctime>

namespace tesset::testing {

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
    // An unset TZ leaves old_ empty, so the destructor removes the variable.
    if (const char* current = std::getenv("TZ")) old_ = current;
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (old_)
        ::setenv("TZ", old_->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace tesset::testing

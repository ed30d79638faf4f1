#pragma once
#include <optional>
#include <string>

namespace tesset::testing {

// Sets the process's local time zone (a TZ value such as "MVT-3", i.e. UTC+3) and restores the old one.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& tz);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace tesset::testing

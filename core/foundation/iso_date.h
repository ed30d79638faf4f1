#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tesset {

// A moment in whole seconds (UTC), the form every stored date takes.
using Date = std::chrono::sys_seconds;

namespace IsoDate {
// "2026-12-16T04:32:37Z"
std::string format(Date date);
// Accepts "yyyy-MM-ddTHH:mm:ssZ" and a "+hh:mm" / "-hh:mm" / "+hhmm" offset; fractions of a second are refused.
std::optional<Date> parse(std::string_view text);
Date now();
Date fromUnix(int64_t seconds);
int64_t toUnix(Date date);
}  // namespace IsoDate

}  // namespace tesset

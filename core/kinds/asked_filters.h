#pragma once
#include "core/foundation/iso_date.h"
#include "core/kinds/old_files_filter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

class Calendar;

// An age asked for: months unused (one of Old files' ages), or unused since a calendar year.
struct AskedAge {
    enum class Kind { months, notUsedSince };
    Kind kind = Kind::months;
    int64_t value = 0;

    static AskedAge months(int64_t count) { return {Kind::months, count}; }
    static AskedAge notUsedSince(int64_t year) { return {Kind::notUsedSince, year}; }
    bool operator==(const AskedAge&) const = default;
};

// Filters read from a typed question: an outside model's answer, kept only where the question's
// own words bear it out, and what the words state themselves. What is left out is said in words.
struct AskedFilters {
    std::vector<PathKind> kinds;
    std::optional<AskedAge> age;
    std::optional<int64_t> minimumBytes;
    std::optional<OldPlace> place;
    SafetyFilter safety = SafetyFilter::any;
    std::vector<std::string> dropped;
    std::vector<std::string> unsupported;

    bool isEmpty() const;

    // The model's raw answer checked against what Old files offers.
    static AskedFilters validated(const std::vector<std::string>& kinds, std::optional<int64_t> months,
                                  std::optional<int64_t> sinceYear, std::optional<int64_t> minimumBytes,
                                  const std::optional<std::string>& place, const std::optional<std::string>& safety,
                                  Date now, const Calendar& calendar);
    AskedFilters grounded(std::string_view question, Date now, const Calendar& calendar) const;
    static AskedFilters combined(std::string_view question, const AskedFilters& model, Date now, const Calendar& calendar);
    static bool modelCouldAdd(std::string_view question, Date now, const Calendar& calendar);
    std::vector<std::string> added(const AskedFilters& beyond) const;

    bool operator==(const AskedFilters&) const = default;
};

}  // namespace tesset

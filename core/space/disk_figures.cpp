#include "core/space/disk_figures.h"

#include "core/foundation/saturating.h"

namespace tesset {

int64_t SpaceBreakdown::accountedFor() const {
    int64_t sum = 0;
    for (const auto& part : parts) sum = Saturating::add(sum, part.bytes);
    return sum;
}

std::string toString(SpaceBreakdown::Source source) {
    switch (source) {
        case SpaceBreakdown::Source::reported: return "reported";
        case SpaceBreakdown::Source::measured: return "measured";
        case SpaceBreakdown::Source::remainder: return "remainder";
        case SpaceBreakdown::Source::free: return "free";
    }
    return "measured";
}

std::optional<SpaceBreakdown::Source> parseSpaceBreakdownSource(std::string_view raw) {
    for (auto source : {SpaceBreakdown::Source::reported, SpaceBreakdown::Source::measured,
                        SpaceBreakdown::Source::remainder, SpaceBreakdown::Source::free}) {
        if (toString(source) == raw) return source;
    }
    return std::nullopt;
}

}  // namespace tesset

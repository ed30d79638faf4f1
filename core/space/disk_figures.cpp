/*
 * Sums a breakdown's rows and converts a row's source to and from its stored text.
 */
#include "core/space/disk_figures.h"

#include "core/foundation/saturating.h"
#include "core/foundation/enum_table.h"

namespace tesset {

int64_t SpaceBreakdown::accountedFor() const {
    int64_t sum = 0;
    // Adds through `Saturating`, so extreme row sizes can't overflow the sum.
    for (const auto& part : parts) sum = Saturating::add(sum, part.bytes);
    return sum;
}

namespace {
using Source = SpaceBreakdown::Source;
// One table serves both directions, which keeps writing and parsing in step; changing a text
// breaks values already stored.
constexpr auto sources = enumTable<Source>(
    {{Source::reported, "reported"}, {Source::measured, "measured"}, {Source::remainder, "remainder"}, {Source::free, "free"}});
}  // namespace

std::string toString(SpaceBreakdown::Source source) { return sources.raw(source); }
std::optional<SpaceBreakdown::Source> parseSpaceBreakdownSource(std::string_view raw) { return sources.parse(raw); }

}  // namespace tesset

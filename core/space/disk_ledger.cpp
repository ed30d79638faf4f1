/*
 * Builds the disk bar's rows from the file system's figures and checks that they match the disk's
 * size. Whatever part of the data volume the caller hasn't measured becomes a row of its own, and
 * `rows` and `accountedFor` get it from the same helper so that they agree. Separately, it reports
 * the processor kind and works out swap use from Linux's /proc/meminfo text.
 */
#include "core/space/disk_ledger.h"

#include "core/foundation/data_volume.h"
#include "core/foundation/decimal_integer.h"
#include "platform/processor_kind.h"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace tesset {

namespace DiskLedger {

namespace {

ExplorerEntry row(std::string fixedID, std::string name, std::string detail, int64_t bytes) {
    ExplorerEntry entry(DataVolume::root(), std::move(name), ExplorerEntry::Kind::reported, std::nullopt,
                        ExplorerEntry::Access::closed(std::move(detail)), bytes, "macOS looks after this.");
    // The rows all start from the same volume root, so the fixed ID is what tells them apart.
    entry.fixedID = std::move(fixedID);
    return entry;
}

std::string unmeasuredSentence(bool askedForTotals, bool askedAdmin) {
    // The case with both flags must be tested first, or the single-flag sentences would catch it
    // and name things that have rows of their own.
    if (askedForTotals && askedAdmin)
        return "Keys and keychains, which Mivane stays out of, local snapshots, and whatever else macOS keeps to itself.";
    if (askedForTotals)
        return "Keys and keychains, which Mivane stays out of, other accounts, local snapshots, and what only an "
               "administrator can read.";
    if (askedAdmin) return "Protected folders, other apps' data, virtual machines and local snapshots.";
    return "Protected folders, other apps' data, virtual machines, other accounts, local snapshots, and what only an "
           "administrator can read.";
}

int64_t unmeasured(const DiskFigures& figures, int64_t measured) {
    const int64_t rest = figures.dataUsed - measured;
    // Measuring can find more than the file system reports as used; the row then shows 0 instead
    // of a negative size.
    return rest > 0 ? rest : 0;
}

}  // namespace

std::vector<ExplorerEntry> rows(const DiskFigures& figures, int64_t measured, bool askedForTotals, bool askedAdmin) {
    std::vector<ExplorerEntry> out;
    out.push_back(row(unmeasuredID, askedForTotals && askedAdmin ? "What's left" : "Not looked inside",
                      unmeasuredSentence(askedForTotals, askedAdmin), unmeasured(figures, measured)));
    // The prefix is shared with the two fixed rows, so a reported part must not use the id
    // "unmeasured" or "free".
    for (const auto& part : figures.reported) out.push_back(row("part:" + part.id, part.title, part.detail, part.bytes));
    out.push_back(row(freeID, "Free", "Space for new files.", figures.free));
    return out;
}

int64_t accountedFor(const DiskFigures& figures, int64_t measured) {
    int64_t sum = measured + unmeasured(figures, measured) + figures.free;
    for (const auto& part : figures.reported) sum += part.bytes;
    return sum;
}

// With total 500, free 100, data 300 and reported parts 100, measuring 250 leaves 50 and the sum
// is 500. Measuring 320 leaves 0, the sum becomes 520 and the answer is false.
bool addsUp(const DiskFigures& figures, int64_t measured) { return accountedFor(figures, measured) == figures.total; }

}  // namespace DiskLedger

bool MacKind::isAppleSilicon() { return platform::hasArm64Processor(); }

std::optional<int64_t> SwapUsage::current() {
    std::ifstream in("/proc/meminfo");
    // A system without this file, such as macOS, gives no answer.
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return fromMemInfo(text.str());
}

// Both labels must be present. If a label occurs twice, its later value wins.
std::optional<int64_t> SwapUsage::fromMemInfo(std::string_view text) {
    std::optional<int64_t> total;
    std::optional<int64_t> free;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view label = line.substr(0, colon);
        if (label != "SwapTotal" && label != "SwapFree") continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        // npos means the value is digits to its end, or empty; the unit is then empty too.
        const size_t digits = value.find_first_not_of("0123456789");
        const std::string_view number = value.substr(0, digits);
        std::string_view unit = digits == std::string_view::npos ? std::string_view{} : value.substr(digits);
        while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
        // A missing unit is accepted and read as kB. Any other unit, or a value without leading
        // digits, rejects the whole text.
        if (number.empty() || (unit != "kB" && !unit.empty())) return std::nullopt;
        const auto kilobytes = DecimalInteger::parse(number);
        // This bound keeps the final multiplication by 1024 within 64 bits.
        if (!kilobytes || *kilobytes > INT64_MAX / 1024) return std::nullopt;
        (label == "SwapTotal" ? total : free) = *kilobytes;
    }
    // More free than total would give a negative result, so it counts as no answer.
    if (!total || !free || *free > *total) return std::nullopt;
    // A total of 2048 kB with 512 kB free gives 1536 * 1024 = 1572864 bytes.
    return (*total - *free) * 1024;
}

}  // namespace tesset

#include "core/finders/seen_before.h"

namespace tesset {

namespace {
// Spreads a hash over all its bits, so that the low bits pick a slot (splitmix64's finish).
uint64_t spread(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}
}  // namespace

std::vector<char> seenBefore(size_t count, const std::function<uint64_t(size_t)>& hashOf,
                             const std::function<bool(size_t, size_t)>& equal) {
    std::vector<char> repeated(count, 0);
    size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    const size_t mask = slots - 1;
    // Each slot holds the first value of one hash (its index + 1, 0 when free); the later values
    // of that hash that aren't repeats follow it through `next`, so true collisions still compare.
    std::vector<uint64_t> slotHash(slots);
    std::vector<size_t> slotFirst(slots, 0);
    std::vector<size_t> next(count, 0);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t hash = hashOf(i);
        size_t slot = spread(hash) & mask;
        while (slotFirst[slot] != 0 && slotHash[slot] != hash) slot = (slot + 1) & mask;
        if (slotFirst[slot] == 0) {
            slotHash[slot] = hash;
            slotFirst[slot] = i + 1;
            continue;
        }
        size_t at = slotFirst[slot] - 1;
        for (;;) {
            if (equal(at, i)) {
                repeated[i] = 1;
                break;
            }
            if (next[at] == 0) {
                next[at] = i + 1;
                break;
            }
            at = next[at] - 1;
        }
    }
    return repeated;
}

}  // namespace tesset

#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tesset {

// Marks each of `count` values, taken in order, that equals an earlier one (1) or not (0).
// `hashOf(i)` is a hash of value i; `equal(a, b)` compares two values whose hashes are equal. One
// pass over an open-addressing table rather than a sort or a node-based set: a walk can list
// hundreds of thousands of files.
std::vector<char> seenBefore(size_t count, const std::function<uint64_t(size_t)>& hashOf,
                             const std::function<bool(size_t, size_t)>& equal);

}  // namespace tesset

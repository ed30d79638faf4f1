/*
 * Sizes work to the processor by asking the system first and falling back when the reply isn't
 * positive: the affinity mask, then the online count; sysconf, then cpu0's cache folders under
 * /sys.
 */
#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tesset::platform {

int activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

namespace {

// A file that can't be opened gives an empty string, which level2CacheBytes takes as the end of
// the cache folders.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// "1024K", "2M" or a plain number of bytes; 0 when it is none of these.
size_t sizeText(const std::string& text) {
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (...) {
        return 0;
    }
    // What follows the digits picks the unit: "1024K" leaves "K", so 1024 << 10 gives 1048576.
    const std::string unit = text.substr(used);
    if (unit.empty()) return value;
    if (unit == "K") return value << 10;
    if (unit == "M") return value << 20;
    return 0;
}

}  // namespace

size_t level2CacheBytes() {
    const long reported = sysconf(_SC_LEVEL2_CACHE_SIZE);
    if (reported > 0) return static_cast<size_t>(reported);
    for (int index = 0; index < 8; ++index) {
        const std::string folder = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        const std::string level = firstLine(folder + "level");
        if (level.empty()) break;
        const std::string type = firstLine(folder + "type");
        // A level 2 cache for instructions alone is passed over and the search goes on.
        if (level == "2" && (type == "Unified" || type == "Data")) return sizeText(firstLine(folder + "size"));
    }
    return 0;
}

}  // namespace tesset::platform

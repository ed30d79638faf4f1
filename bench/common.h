#pragma once
// What the benchmark programs share: a seeded random source for the trees they build, the one
// form in which they compare groups of files, and the load line printed beside their ratios.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tesset::bench {

// xorshift64: fast, and the same sequence on every machine for one seed.
struct Random {
    uint64_t state;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    void fill(std::string& bytes) {
        for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
            const uint64_t word = next();
            std::memcpy(bytes.data() + at, &word, 8);
        }
    }
    // Evenly in [0, 1).
    float unit() { return static_cast<float>(next() >> 40) / static_cast<float>(1 << 24); }
};

// One group a line, its paths sorted and joined by tabs, the lines sorted; groups of fewer than
// two are left out.
inline void printGroups(std::vector<std::vector<std::string>> groups) {
    std::vector<std::string> lines;
    for (auto& group : groups) {
        if (group.size() < 2) continue;
        std::sort(group.begin(), group.end());
        std::string line;
        for (const auto& path : group) line += (line.empty() ? "" : "\t") + path;
        lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
}

// The 1, 5 and 15 minute load averages, as the bench scripts print them: a busy machine's figures
// are not a quiet one's.
inline void printLoadLine() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    std::printf("load average (1, 5, 15 minutes): %s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
}

}  // namespace tesset::bench

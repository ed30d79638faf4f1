// The measuring side of bench/duplicates: builds the tree it compares on, runs our finder, and
// turns each tool's answer into the same form (one group a line, its paths sorted and joined by
// tabs, the lines sorted) so the script can compare them.
//   bench_duplicates make <root> <files> <folders> <large>
//   bench_duplicates find <home> <root>            our groups
//   bench_duplicates jdupes|rdfind <output-file>   a peer's groups
#include "bench/common.h"
#include "core/finders/duplicate_finder.h"
#include "core/foundation/protection_policy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tesset;

namespace {

using bench::Random;

bool writeFile(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == bytes.size();
}

// Small files of 1 to 32 KiB, one in ten a copy of the one before it in another folder; then
// large ones in pairs: copies, same size differing in the middle byte, same size differing in
// the last byte.
int makeTree(const fs::path& root, int files, int folders, int large) {
    Random random{0x9e3779b97f4a7c15ULL};
    for (int f = 0; f < folders; ++f) fs::create_directories(root / ("folder" + std::to_string(f)));
    const int perFolder = std::max(1, files / folders);
    std::string bytes;
    for (int i = 0; i < files; ++i) {
        const bool copy = i % 10 == 9;
        const int folder = (i / perFolder + (copy ? folders / 2 : 0)) % folders;
        if (!copy) {
            bytes.resize(1024 + random.next() % (31 * 1024 + 1));
            random.fill(bytes);
            std::memcpy(bytes.data(), &i, sizeof i);  // every original differs
        }
        const fs::path path = root / ("folder" + std::to_string(folder)) / ("file" + std::to_string(i) + ".bin");
        if (!writeFile(path, bytes)) return 1;
    }
    const fs::path big = root / "large";
    fs::create_directories(big);
    for (int pair = 0; pair < large / 2; ++pair) {
        bytes.resize((8u << 20) + (random.next() % (56u << 20)));
        random.fill(bytes);
        std::memcpy(bytes.data(), &pair, sizeof pair);
        if (!writeFile(big / ("large" + std::to_string(pair) + "a.bin"), bytes)) return 1;
        if (pair % 4 == 1) bytes[bytes.size() / 2] ^= 1;
        if (pair % 4 == 2) bytes.back() ^= 1;
        if (!writeFile(big / ("large" + std::to_string(pair) + "b.bin"), bytes)) return 1;
    }
    return 0;
}

// jdupes: paths one a line, groups separated by an empty line.
std::vector<std::vector<std::string>> jdupesGroups(std::istream& in) {
    std::vector<std::vector<std::string>> groups(1);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            groups.emplace_back();
        else
            groups.back().push_back(line);
    }
    return groups;
}

// rdfind's results file: "type id depth size device inode priority name", a duplicate's id is the
// negative of its first occurrence's.
std::vector<std::vector<std::string>> rdfindGroups(std::istream& in) {
    std::map<long long, std::vector<std::string>> byId;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string type, depth, size, device, inode, priority;
        long long id = 0;
        if (!(fields >> type >> id >> depth >> size >> device >> inode >> priority)) continue;
        std::string name;
        std::getline(fields, name);
        if (!name.empty() && name[0] == ' ') name.erase(0, 1);
        byId[std::llabs(id)].push_back(name);
    }
    std::vector<std::vector<std::string>> groups;
    for (auto& [id, names] : byId) groups.push_back(std::move(names));
    return groups;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 6)
        return makeTree(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == "find" && argc == 4) {
        const ProtectionPolicy policy(argv[2], {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes());
        const DuplicateReport report = DuplicateFinder(1).find({argv[3]}, policy);
        std::vector<std::vector<std::string>> groups;
        for (const auto& group : report.groups) {
            groups.emplace_back();
            for (const auto& copy : group.copies) groups.back().push_back(copy.url.string());
        }
        bench::printGroups(std::move(groups));
        return report.cancelled || report.unreadable ? 1 : 0;
    }
    if ((mode == "jdupes" || mode == "rdfind") && argc == 3) {
        std::ifstream in(argv[2]);
        if (!in) return 1;
        bench::printGroups(mode == "jdupes" ? jdupesGroups(in) : rdfindGroups(in));
        return 0;
    }
    std::fprintf(stderr,
                 "usage: bench_duplicates make <root> <files> <folders> <large> | find <home> <root> | "
                 "jdupes|rdfind <output>\n");
    return 64;
}

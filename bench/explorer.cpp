// The listing side of bench/explorer: builds the folder it compares on and lists it.
//   bench_explorer make <home> <entries>   a folder "Big" in <home>: files, folders, links and .app packages
//   bench_explorer list <home> <folder>    lists the folder as the space browser does; prints the row count
#include "core/foundation/protection_policy.h"
#include "core/space/space_explorer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static int makeFolder(const fs::path& home, int entries) {
    const fs::path big = home / "Big";
    fs::create_directories(big);
    const int folders = entries / 10;
    const int links = entries / 40;
    const int packages = entries / 40;
    const std::string content(2000, 'x');
    for (int i = 0; i < folders; ++i) fs::create_directories(big / ("folder" + std::to_string(i)) / "inner");
    for (int i = 0; i < packages; ++i) fs::create_directories(big / ("Tool" + std::to_string(i) + ".app") / "Contents");
    for (int i = 0; i < links; ++i) fs::create_symlink("folder" + std::to_string(i), big / ("link" + std::to_string(i)));
    for (int i = 0; i < entries - folders - links - packages; ++i) {
        const int fd = ::open((big / ("file" + std::to_string(i) + ".dat")).c_str(),
                              O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return 1;
        const size_t size = static_cast<size_t>(i % 2000);
        const bool written = ::write(fd, content.data(), size) == static_cast<ssize_t>(size);
        ::close(fd);
        if (!written) return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) return makeFolder(argv[2], std::atoi(argv[3]));
    if (mode == "list" && argc == 4) {
        const fs::path home = argv[2];
        const tesset::ProtectionPolicy policy(home, {}, {}, {}, tesset::ProtectionPolicy::defaultSystemPrefixes());
        const tesset::SpaceExplorer explorer(home, policy, std::vector<fs::path>{}, std::vector<fs::path>{});
        const auto rows = explorer.entries(tesset::ExplorerPlace::folder(argv[3]));
        std::printf("%zu rows\n", rows.size());
        return 0;
    }
    std::fprintf(stderr, "usage: bench_explorer make <home> <entries> | list <home> <folder>\n");
    return 64;
}

// The measuring side of bench/walk: builds the tree it compares on and measures it.
//   bench_walk make <root> <folders> <files-per-folder>
//   bench_walk bulk|fts <root>     prints the allocated bytes
#include "core/foundation/disk_usage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

static int makeTree(const fs::path& root, int folders, int filesPerFolder) {
    const int top = 30;
    std::string content(3000, 'x');
    for (int f = 0; f < folders; ++f) {
        const fs::path folder = root / ("group" + std::to_string(f % top)) / ("folder" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < filesPerFolder; ++i) {
            const fs::path file = folder / ("file" + std::to_string(i) + ".dat");
            const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return 1;
            // A third empty, the rest a few hundred bytes to a few kilobytes.
            const size_t size = i % 3 == 0 ? 0 : static_cast<size_t>((i * 37) % 3000) + 1;
            const bool written = size == 0 || ::write(fd, content.data(), size) == static_cast<ssize_t>(size);
            ::close(fd);
            if (!written) return 1;
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 5) return makeTree(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if ((mode == "bulk" || mode == "fts") && argc == 3) {
        const tesset::DiskUsage usage;
        const tesset::SizeReport report = mode == "bulk" ? usage.measure(argv[2]) : usage.measureWithFTS(argv[2]);
        std::printf("%lld\t%lld files\n", static_cast<long long>(report.allocatedBytes),
                    static_cast<long long>(report.fileCount));
        return report.complete ? 0 : 1;
    }
    std::fprintf(stderr, "usage: bench_walk make <root> <folders> <files> | bulk <root> | fts <root>\n");
    return 64;
}

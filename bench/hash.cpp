// Prints the SHA-256 of one file the way the engine computes it, for timing against peer tools.
#include "core/foundation/file_hasher.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const auto digest = tesset::FileHasher::sha256(argv[1]);
    if (!digest) {
        std::fprintf(stderr, "%s could not be read completely\n", argv[1]);
        return 1;
    }
    std::printf("%s  %s\n", digest->c_str(), argv[1]);
    return 0;
}

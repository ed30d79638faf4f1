// Runs one tool without network: tesset-nonet -p PROFILE TOOL [ARGUMENT...]
// The tool and everything it starts can open Unix-domain sockets but no network socket.
#include "platform/network_lock.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    using tesset::platform::NetworkLock::noNetworkProfile;
    if (argc < 4 || std::strcmp(argv[1], "-p") != 0) {
        std::fprintf(stderr, "usage: tesset-nonet -p profile tool [argument ...]\n");
        return 64;
    }
    // Only the no-network profile can be honoured here; anything else would promise what we can't keep.
    if (argv[2] != noNetworkProfile) {
        std::fprintf(stderr, "tesset-nonet: unknown profile\n");
        return 64;
    }
    if (auto failure = tesset::platform::NetworkLock::install()) {
        std::fprintf(stderr, "tesset-nonet: %s\n", failure->c_str());
        return 71;
    }
    ::execv(argv[3], argv + 3);
    int error = errno;
    std::fprintf(stderr, "tesset-nonet: %s: %s\n", argv[3], std::strerror(error));
    return error == ENOENT ? 127 : 126;
}

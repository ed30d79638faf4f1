#pragma once
#include "core/helperlink/helper_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace tesset::testing {

// A TCP socket listening on 127.0.0.1 at a port the system picks; `address` as lsof writes it.
struct LoopbackListener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string address;
    LoopbackListener() {
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof bound;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0 && ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
            address = "127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
        }
    }
    ~LoopbackListener() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The helper error a call throws, if any.
template <typename Body>
std::optional<HelperClient::HelperError> helperErrorOf(Body&& body) {
    try {
        body();
    } catch (const HelperClient::HelperError& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace tesset::testing

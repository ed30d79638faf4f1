#include "platform/network_lock.h"

#include <seccomp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tesset::platform::NetworkLock {

std::optional<std::string> install() {
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return std::string(std::strerror(ENOMEM));
    int rc = ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_NNP, 1);
    // Every thread, not just the calling one.
    if (rc == 0) rc = ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
    // Only Unix-domain sockets: any other family (IP, packet, netlink, vsock, XDP and those still to
    // come) is refused, rather than a list of known network families. A family with high bits set
    // is no AF_UNIX either, so the full value is compared.
    for (int call : {SCMP_SYS(socket), SCMP_SYS(socketpair)}) {
        if (rc == 0)
            rc = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 1,
                                    SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(AF_UNIX)));
    }
    // io_uring opens and connects sockets without the socket() call; programs that try it fall back
    // to plain calls when the kernel appears to have none.
    for (int call : {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)}) {
        if (rc == 0) rc = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0);
    }
    if (rc == 0) rc = ::seccomp_load(filter);
    ::seccomp_release(filter);
    if (rc == 0) return std::nullopt;
    return std::string(std::strerror(-rc));
}

}  // namespace tesset::platform::NetworkLock

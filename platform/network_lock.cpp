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
    for (int family : {AF_INET, AF_INET6, AF_PACKET}) {
        // The kernel reads the family as a 32-bit int, so only the low 32 bits may decide.
        if (rc == 0)
            rc = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(socket), 1,
                                    SCMP_A0(SCMP_CMP_MASKED_EQ, 0xffffffffu, static_cast<scmp_datum_t>(family)));
    }
    if (rc == 0) rc = ::seccomp_load(filter);
    ::seccomp_release(filter);
    if (rc == 0) return std::nullopt;
    return std::string(std::strerror(-rc));
}

}  // namespace tesset::platform::NetworkLock

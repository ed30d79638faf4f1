#pragma once
#include "core/helperlink/tesset_helper_protocol.h"
#include "platform/code_signing.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tesset {

// Decides, for every new connection, whether its peer may reach the service. Nothing on this
// platform enforces a code requirement on a peer, so the delegate checks it itself: the peer's
// executable must satisfy `requirement`.
class HelperListenerDelegate {
public:
    using PathLookup = std::function<std::optional<std::string>(int32_t pid)>;

    HelperListenerDelegate(std::shared_ptr<TessetHelperProtocol> service, std::string requirement,
                           const platform::CodeSigning& signing = platform::systemCodeSigning(),
                           PathLookup pathOf = nullptr);
    HelperListenerDelegate() = delete;

    // True only when the executable of process `pid` can be found and satisfies the requirement.
    bool shouldAcceptNewConnection(int32_t pid) const;
    // The one service every accepted connection shares.
    TessetHelperProtocol& exported() const { return *service; }

    const std::shared_ptr<TessetHelperProtocol> service;
    const std::string requirement;

private:
    const platform::CodeSigning& signing_;
    PathLookup pathOf_;
};

}  // namespace tesset

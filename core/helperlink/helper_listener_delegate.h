#pragma once
#include "core/helperlink/tesset_helper_protocol.h"
#include "platform/code_signing.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tesset {

// Decides, for every new connection, whether its peer may reach the service. Nothing on this
// platform enforces a code requirement on a peer, so the delegate checks it itself, on the file the
// peer runs: that file must be the trusted program (the one at its path in the helper's own view)
// and satisfy `requirement`.
class HelperListenerDelegate {
public:
    HelperListenerDelegate(std::shared_ptr<TessetHelperProtocol> service, std::string requirement,
                           const platform::CodeSigning& signing = platform::systemCodeSigning());
    HelperListenerDelegate() = delete;

    // True only when process `pid`, pinned while it is judged, shares the helper's user and mount
    // namespaces and runs the very file that stands at its program's path, and that file satisfies
    // the requirement.
    bool shouldAcceptNewConnection(int32_t pid) const;
    // The one service every accepted connection shares.
    TessetHelperProtocol& exported() const { return *service; }

    const std::shared_ptr<TessetHelperProtocol> service;
    const std::string requirement;

private:
    const platform::CodeSigning& signing_;
};

}  // namespace tesset

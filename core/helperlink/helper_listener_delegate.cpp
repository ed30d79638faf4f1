#include "core/helperlink/helper_listener_delegate.h"

#include "core/helperlink/helper_parsing.h"

namespace tesset {

HelperListenerDelegate::HelperListenerDelegate(std::shared_ptr<TessetHelperProtocol> service, std::string requirement,
                                               const platform::CodeSigning& signing, PathLookup pathOf)
    : service(std::move(service)),
      requirement(std::move(requirement)),
      signing_(signing),
      pathOf_(pathOf ? std::move(pathOf) : PathLookup(HelperParsing::executablePath)) {}

bool HelperListenerDelegate::shouldAcceptNewConnection(int32_t pid) const {
    auto path = pathOf_(pid);
    if (!path || path->empty()) return false;
    return signing_.checkValidity(*path, 0, requirement) == 0;
}

}  // namespace tesset

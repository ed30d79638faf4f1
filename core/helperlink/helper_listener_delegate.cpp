#include "core/helperlink/helper_listener_delegate.h"

#include "platform/file_descriptor.h"
#include "platform/processes.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tesset {

HelperListenerDelegate::HelperListenerDelegate(std::shared_ptr<TessetHelperProtocol> service, std::string requirement,
                                               const platform::CodeSigning& signing)
    : service(std::move(service)), requirement(std::move(requirement)), signing_(signing) {}

bool HelperListenerDelegate::shouldAcceptNewConnection(int32_t pid) const {
    auto running = platform::Processes::runningProgram(pid);
    // In other namespaces a path means another file: a peer there could name any program its own.
    if (!running || !running->sharesNamespaces || running->path.empty() || running->path.front() != '/') return false;
    // The trusted program is the file at that path as the helper sees it; the peer must run that
    // very file (a program replaced at its path since it started runs another).
    const platform::FileDescriptor trusted(
        ::open(running->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat runs {}, stands {};
    if (!trusted.ok() || ::fstat(running->program.get(), &runs) != 0 || ::fstat(trusted.get(), &stands) != 0 ||
        !S_ISREG(runs.st_mode) || runs.st_dev != stands.st_dev || runs.st_ino != stands.st_ino) {
        return false;
    }
    return signing_.checkOpenFile(running->program.get(), 0, requirement) == 0;
}

}  // namespace tesset

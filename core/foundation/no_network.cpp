#include "core/foundation/no_network.h"

#include "core/foundation/executables.h"
#include "core/foundation/json_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace tesset::NoNetwork {

namespace {
std::atomic<bool> lockedDown{false};
std::mutex lockDownLock;
}  // namespace

const Environment& quiet() {
    // A question leaves nothing behind in the user's home or caches: npm keeps no debug log of it
    // (it writes one into its cache on every run otherwise), no update check is made or remembered,
    // and Python writes no compiled files beside a tool installed in the home.
    static const Environment values{
        {"HOMEBREW_NO_AUTO_UPDATE", "1"},        {"HOMEBREW_NO_ANALYTICS", "1"},
        {"HOMEBREW_NO_ENV_HINTS", "1"},          {"npm_config_update_notifier", "false"},
        {"npm_config_logs_max", "0"},            {"NO_UPDATE_NOTIFIER", "1"},
        {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},  {"PYTHONDONTWRITEBYTECODE", "1"},
    };
    return values;
}

const std::filesystem::path& sandboxExec() {
    static const std::filesystem::path path(TESSET_NONET_PATH);
    return path;
}

std::optional<std::string> lockDown() {
    std::lock_guard guard(lockDownLock);
    if (lockedDown) return std::nullopt;
    auto failure = platform::NetworkLock::install();
    if (!failure) {
        lockedDown = true;
        return std::nullopt;
    }
    if (failure->empty()) return std::string("macOS didn't say why.");
    return failure;
}

bool isLockedDown() { return lockedDown; }

bool isRefusedByMacOS() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno == EPERM;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EPERM;
    ::close(fd);
    return refused;
}

void reportIfAsked(const std::optional<std::string>& failure) {
    const char* target = std::getenv("TESSET_REPORT_NETWORK");
    // Only an absolute path counts: a relative one would land wherever the process happens to be.
    if (!target || target[0] != '/') return;
    std::string text = isRefusedByMacOS() ? "refused by macOS"
                       : failure          ? "allowed (" + *failure + ")"
                                          : "allowed";
    try {
        // Written to a temp file and renamed over the path, so a planted symbolic link is replaced.
        JsonIO::writeAtomically(target, text);
    } catch (...) {
        // The report is for tests that ask for it; the wrapper's answer stands without it.
    }
    if (std::getenv("TESSET_REPORT_NETWORK_QUIT")) std::exit(0);
}

ProcessResult run(const CommandRunning& runner, const std::filesystem::path& executable,
                  const std::vector<std::string>& arguments,
                  const std::optional<std::filesystem::path>& currentDirectory, const Environment& environment,
                  double timeout, bool lockedDown) {
    return run(runner, executable, arguments, currentDirectory, environment, timeout, lockedDown, sandboxExec());
}

ProcessResult run(const CommandRunning& runner, const std::filesystem::path& executable,
                  const std::vector<std::string>& arguments,
                  const std::optional<std::filesystem::path>& currentDirectory, const Environment& environment,
                  double timeout, bool lockedDown, const std::filesystem::path& wrapper) {
    Environment merged = environment;
    merged.insert(quiet().begin(), quiet().end());  // insert keeps the caller's entries
    if (lockedDown) return runner.run(executable, arguments, currentDirectory, merged, timeout);
    if (!Executables::isExecutableFile(wrapper)) {
        // Running the tool unwrapped would let a package manager reach the network.
        ProcessResult refused;
        refused.status = -1;
        refused.stderrBytes = "The no-network wrapper " + wrapper.string() + " is missing, so " +
                              executable.filename().string() + " was not started.";
        refused.launchFailed = true;
        refused.outputComplete = true;
        return refused;
    }
    std::vector<std::string> wrapped{"-p", std::string(profile), executable.string()};
    wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
    return runner.run(wrapper, wrapped, currentDirectory, merged, timeout);
}

}  // namespace tesset::NoNetwork

/*
 * Answers the two informational options at once, and otherwise becomes the long-running server
 * behind the helper's socket. A start passes its gates in order: root, then a developer team in
 * the program's own signature, then the folder and the socket; the first that fails prints its
 * reason and ends the program. The service is built once and shared by the connections. A
 * connection is judged by the caller's process, and each request runs under that caller's
 * identity, which the service reads to decide what is allowed.
 */
#include "core/helperlink/helper_program.h"

#include "core/foundation/app_identity.h"
#include "core/foundation/data_volume.h"
#include "core/foundation/former_identity.h"
#include "core/foundation/process_runner.h"
#include "core/helperlink/cron_tab_store.h"
#include "core/helperlink/held_files.h"
#include "core/helperlink/helper_client.h"
#include "core/helperlink/helper_constants.h"
#include "core/helperlink/helper_cron_table.h"
#include "core/helperlink/helper_listener_delegate.h"
#include "core/helperlink/helper_policy.h"
#include "core/helperlink/helper_service.h"
#include "core/helperlink/helper_wire.h"
#include "platform/main_bundle.h"
#include "platform/processes.h"
#include "platform/unix_socket.h"

#include <unistd.h>

namespace tesset::HelperProgram {

namespace {

// The largest request a caller makes: a crontab line (the crontab under its size limit) with every
// byte in JSON's widest escape, a user name and the envelope.
constexpr size_t largestRequestBytes = 6 * CronTabStore::readLimit + 4096;

}  // namespace

Dependencies system(std::ostream& out, std::ostream& err) {
    Dependencies d;
    d.runner = std::make_shared<ProcessRunner>();
    d.signing = &platform::systemCodeSigning();
    d.socketPath = HelperClient::socketPath();
    d.holdingFolder = std::string(HelperPolicy::holdingFolder);
    d.cronFolder = std::string(HelperCronTable::folder);
    d.dataRoot = DataVolume::root();
    d.usersFolder = "/Users";
    d.startupFolders = HelperPolicy::startupFolders();
    d.mainBundleIdentifier = platform::mainBundleIdentifier();
    d.realUserID = [] { return static_cast<uint32_t>(::getuid()); };
    d.out = &out;
    d.err = &err;
    return d;
}

// The signature is looked up by the path of the running executable. No path, no signing
// information and an empty team all count as no team, so a team given back holds at least one
// character.
std::optional<std::string> ownTeam(const platform::CodeSigning& signing) {
    auto self = platform::Processes::executablePath(::getpid());
    if (!self) return std::nullopt;
    auto information = signing.signingInformation(*self);
    if (!information || !information->team || information->team->empty()) return std::nullopt;
    return information->team;
}

int main(const std::vector<std::string>& arguments, const Dependencies& d) {
    // Both options come before the root check, so an ordinary user can ask for them too.
    if (!arguments.empty() && arguments.front() == "--version") {
        *d.out << HelperConstants::version << "\n";
        d.out->flush();
        return 0;
    }
    if (!arguments.empty() && arguments.front() == "--plist") {
        *d.out << HelperConstants::plistData(AppIdentity::bundleIdentifier);
        d.out->flush();
        return 0;
    }
    if (d.realUserID() != 0) {
        *d.err << notRoot;
        return 64;
    }
    auto team = ownTeam(*d.signing);
    if (!team) {
        *d.err << noTeam;
        return 65;
    }
    auto service = std::make_shared<HelperService>(d.runner, d.holdingFolder, d.cronFolder, d.dataRoot, d.usersFolder,
                                                   d.startupFolders);
    const HelperListenerDelegate delegate(service, HelperConstants::clientRequirement(*team, AppIdentity::bundleIdentifier),
                                          *d.signing);
    // A missing bundle identifier compares unequal, so a run without one leaves the former helper
    // alone.
    if (d.mainBundleIdentifier == std::string(AppIdentity::bundleIdentifier)) FormerIdentity::stopFormerHelper(*d.runner);

    std::string problem;
    // `problem` carries the reason from either step: when the folder can't be made, listen isn't
    // tried and the folder's reason is the one printed.
    if (auto failure = HeldFiles::makeFolders(HelperPolicy::folderOf(d.socketPath))) problem = *failure;
    auto server = problem.empty() ? platform::UnixSocket::Server::listen(d.socketPath, problem) : std::nullopt;
    if (!server) {
        *d.err << "tesset-helper couldn't open its socket " << d.socketPath << ": " << problem << "\n";
        return 1;
    }
    static const std::atomic<bool> never{false};
    server->run(
        [&](const platform::UnixSocket::Peer& peer) { return delegate.shouldAcceptNewConnection(peer.pid); },
        [&](const platform::UnixSocket::Peer& peer, const std::string& frame) {
            // Must stay in scope until serve returns: the service finds its caller through
            // HelperConnection::current(). Without it callerID would fall back to this process's
            // own user, which is root here, and the administrator checks would pass.
            HelperConnection::Serving serving({peer.pid, peer.uid, peer.gid});
            return HelperWire::serve(delegate.exported(), frame);
        },
        d.stop ? *d.stop : never,
        {.frameDeadline = std::chrono::seconds(d.frameSeconds), .requestBytes = largestRequestBytes});
    return 0;
}

}  // namespace tesset::HelperProgram

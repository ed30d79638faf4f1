/*
 * Sends requests to a helper over a Unix socket and turns its replies into values or a thrown
 * HelperError. Public calls go through ask(), which makes a new connection for one exchange and
 * hands back the raw reply text; a decoder for the expected reply shape then reads it. Some calls
 * first ask for the helper's version, which is an exchange of its own. A reply that can't be read
 * as its shape counts as unavailable, while one that carries no result counts as refused, with the
 * helper's sentence when it sent one.
 */
#include "core/helperlink/helper_client.h"

#include "core/foundation/decimal_integer.h"
#include "core/foundation/json_io.h"
#include "core/helperlink/helper_constants.h"
#include "core/helperlink/helper_parsing.h"
#include "core/helperlink/helper_policy.h"
#include "core/helperlink/helper_wire.h"
#include "platform/unix_socket.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace tesset {

using Clock = std::chrono::steady_clock;

HelperClient::HelperError HelperClient::HelperError::unavailable(const std::string& reason) {
    return HelperError(Kind::unavailable, reason, "The helper isn't available: " + reason);
}

HelperClient::HelperError HelperClient::HelperError::refused(const std::string& sentence) {
    return HelperError(Kind::refused, sentence, sentence);
}

HelperClient::HelperError HelperClient::HelperError::noAnswer() {
    return HelperError(Kind::noAnswer, "", "The helper didn't answer in time.");
}

namespace {

// Holds only the path and the trusted user id: the socket itself is opened inside exchange() and
// closed when that returns. Failures come back as an Exchange kind, which ask() turns into
// exceptions.
class SocketConnection : public HelperClient::Connection {
public:
    SocketConnection(std::string path, uint32_t trusted) : path_(std::move(path)), trusted_(trusted) {}

    // One deadline is shared by connecting, sending and receiving, so a slow step leaves less time
    // for the next.
    HelperClient::Exchange exchange(const std::string& request, Clock::time_point deadline) override {
        using Kind = HelperClient::Exchange::Kind;
        std::string problem;
        auto connection = platform::UnixSocket::connect(path_, deadline, problem);
        if (!connection) return {Kind::unavailable, problem};
        // Nothing is sent to a server that isn't the system's.
        auto peer = connection->peer();
        struct stat folder {};
        const std::string parent = HelperPolicy::folderOf(path_);
        // The peer must run as the trusted user, and the socket's folder must be that user's too,
        // since whoever can write there could put another socket in its place. The mask 022 picks
        // the write bits of group and others: 0755 passes, 0775 leaves 020 and is turned down.
        // lstat() keeps a link from passing as the folder.
        if (!peer || peer->uid != trusted_ || ::lstat(parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
            folder.st_uid != trusted_ || (folder.st_mode & 022) != 0) {
            return {Kind::unavailable, HelperClient::untrusted};
        }
        if (auto failure = connection->send(request, deadline)) return {Kind::unavailable, *failure};
        std::string reply;
        // Only a timeout while receiving becomes noAnswer; a failed connect or send is reported as
        // unavailable with its own reason.
        switch (connection->receive(reply, deadline)) {
            case platform::UnixSocket::Connection::Outcome::frame: return {Kind::reply, reply};
            case platform::UnixSocket::Connection::Outcome::timedOut: return {Kind::noAnswer, ""};
            case platform::UnixSocket::Connection::Outcome::closed:
                return {Kind::unavailable, "The connection ended before an answer came."};
            default: return {Kind::unavailable, HelperClient::foreign};
        }
    }

private:
    std::string path_;
    uint32_t trusted_;
};

// The sentence a failure reply carries, or the stand-in when it carries none.
std::string sentenceOf(const std::optional<std::string>& error) { return error.value_or("No answer."); }

HelperClient::HelperError notAReply() { return HelperClient::HelperError::unavailable(HelperClient::foreign); }

}  // namespace

HelperClient::HelperClient(double timeout) : HelperClient(timeout, socketConnections(socketPath())) {}

// Takes the source of connections from the caller, so exchanges can run over something other than
// the socket.
HelperClient::HelperClient(double timeout, MakeConnection makeConnection)
    : makeConnection(std::move(makeConnection)), timeout(timeout) {}

std::string HelperClient::socketPath() { return "/run/" + std::string(HelperConstants::machService) + "/socket"; }

// The path is captured by value because the returned function outlives this call's arguments.
HelperClient::MakeConnection HelperClient::socketConnections(std::string path, uint32_t trustedUser) {
    return [path, trustedUser]() -> std::unique_ptr<Connection> {
        return std::make_unique<SocketConnection>(path, trustedUser);
    };
}

// The timeout is in seconds and may be fractional: 2.5 allows 2500 ms. The clock starts before the
// connection is made, so connecting counts against it. A call that checks the version first runs
// ask() twice, each with a fresh deadline, and can take about twice the timeout.
std::string HelperClient::ask(std::string_view selector, const std::vector<std::string>& arguments) const {
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    Exchange outcome;
    {
        auto connection = makeConnection();
        outcome = connection->exchange(HelperWire::request(selector, arguments), deadline);
    }  // closed before the answer is looked at, whatever it is
    switch (outcome.kind) {
        case Exchange::Kind::reply: return outcome.text;
        case Exchange::Kind::unavailable: throw HelperError::unavailable(outcome.text);
        case Exchange::Kind::noAnswer: break;
    }
    throw HelperError::noAnswer();
}

// A version that doesn't parse as an integer is treated like one below the minimum: with a minimum
// of 3, both "2" and "x" are refused as too old. The version is asked for anew on each call, not
// remembered.
void HelperClient::requireVersion(int64_t minimum) const {
    auto answer = DecimalInteger::parse(version());
    if (!answer || *answer < minimum) throw HelperError::refused(tooOld);
}

// Fetches a data reply and decodes its JSON into Records, whose from_json decides which shapes are
// accepted. Data that isn't JSON, or doesn't fit Records, is refused just as missing data is, so
// callers needn't handle JSON exceptions from it.
template <typename Records>
Records HelperClient::records(std::string_view selector) const {
    auto reply = HelperWire::readData(ask(selector, {}));
    if (!reply) throw notAReply();
    if (!reply->data) throw HelperError::refused(sentenceOf(reply->error));
    try {
        auto parsed = JsonIO::decode(*reply->data);
        if (!parsed) throw HelperError::refused(sentenceOf(reply->error));
        return parsed->get<Records>();
    } catch (const nlohmann::json::exception&) {
        throw HelperError::refused(sentenceOf(reply->error));
    }
}

std::string HelperClient::version() const {
    auto answer = HelperWire::readVersion(ask("versionWithReply:", {}));
    if (!answer) throw notAReply();
    return *answer;
}

// The reply is plain text rather than JSON records, so it is read with readText() and the
// identifiers are picked out here, on the client's side.
std::vector<std::string> HelperClient::profiles() const {
    auto reply = HelperWire::readText(ask("configurationProfilesWithReply:", {}));
    if (!reply) throw notAReply();
    if (!reply->text) throw HelperError::refused(sentenceOf(reply->error));
    return HelperParsing::profileIdentifiers(*reply->text);
}

std::vector<HelperListener> HelperClient::listening() const {
    return records<std::vector<HelperListener>>("listeningProgramsWithReply:");
}

std::vector<BackgroundItem> HelperClient::backgroundItems() const {
    return records<std::vector<BackgroundItem>>("backgroundItemsWithReply:");
}

std::vector<AdminStoreTotal> HelperClient::adminStoreTotals() const {
    // Checked before the request, so an older helper gives the "too old" error and is never sent
    // this selector.
    requireVersion(3);
    return records<std::vector<AdminStoreTotal>>("adminStoreTotalsWithReply:");
}

SnapshotThinning::Outcome HelperClient::thinLocalSnapshots() const {
    requireVersion(3);
    return records<SnapshotThinning::Outcome>("thinLocalSnapshotsWithReply:");
}

std::vector<HelperCronTable> HelperClient::cronTables() const {
    requireVersion(2);
    return records<std::vector<HelperCronTable>>("cronTablesWithReply:");
}

namespace {

// Shared by turnOffCron() and turnOff(): the text of a successful reply is the path under which
// the item is held, and the caller must keep it to restore the item later.
std::string heldPath(const std::string& replyText) {
    auto reply = HelperWire::readText(replyText);
    if (!reply) throw notAReply();
    if (!reply->text) throw HelperClient::HelperError::refused(sentenceOf(reply->error));
    return *reply->text;
}

// For requests that return nothing: coming back without an exception is the only sign of success.
void done(const std::string& replyText) {
    auto reply = HelperWire::readDone(replyText);
    if (!reply) throw notAReply();
    if (!reply->done) throw HelperClient::HelperError::refused(sentenceOf(reply->error));
}

}  // namespace

std::string HelperClient::turnOffCron(const std::string& user, const std::string& line) const {
    requireVersion(2);
    return heldPath(ask("turnOffCronLine:line:withReply:", {user, line}));
}

// Sends only the held path, without the user or the line.
void HelperClient::restoreCron(const std::string& held) const {
    requireVersion(2);
    done(ask("restoreCronLine:withReply:", {held}));
}

std::string HelperClient::turnOff(const std::string& path) const { return heldPath(ask("turnOffSystemItem:withReply:", {path})); }

// Unlike restoreCron(), this needs the original path from the caller as well, so both paths have
// to be kept after turnOff().
void HelperClient::restore(const std::string& held, const std::string& original) const {
    done(ask("restoreSystemItem:to:withReply:", {held, original}));
}

}  // namespace tesset

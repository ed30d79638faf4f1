// The helper's wire: frames as a peer sends them over the socket, each served as a request, and the
// replies' readers on the client side.
#include "core/helperlink/helper_wire.h"
#include "platform/unix_socket.h"
#include "tests/fuzz/fuzz_input.h"

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tesset;
namespace UnixSocket = platform::UnixSocket;

namespace {

// Answers with the texts it was given, so whatever a request carries comes back in its reply.
class EchoService : public TessetHelperProtocol {
public:
    std::string version() override { return "3"; }
    HelperTextReply configurationProfiles() override { return HelperTextReply::failure("profiles didn't finish."); }
    HelperDataReply listeningPrograms() override { return HelperDataReply::value("[]"); }
    HelperDataReply backgroundItems() override { return {}; }
    HelperTextReply turnOffSystemItem(const std::string& path) override { return HelperTextReply::value(path); }
    HelperDoneReply restoreSystemItem(const std::string& held, const std::string&) override {
        return HelperDoneReply::failure(held);
    }
    HelperDataReply cronTables() override { return HelperDataReply::value(std::string("\0\xff", 2)); }
    HelperTextReply turnOffCronLine(const std::string& user, const std::string& line) override {
        return HelperTextReply::failure(user + line);
    }
    HelperDoneReply restoreCronLine(const std::string&) override { return HelperDoneReply::success(); }
    HelperDataReply adminStoreTotals() override { return HelperDataReply::failure("no"); }
    HelperDataReply thinLocalSnapshots() override { return HelperDataReply::value(""); }
};

void readReply(std::string_view text) {
    (void)HelperWire::readVersion(text);
    (void)HelperWire::readText(text);
    (void)HelperWire::readData(text);
    (void)HelperWire::readDone(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static EchoService service;
    const auto input = fuzz::text(data, size);
    readReply(input);

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    UnixSocket::Connection server(ends[0]);
    std::thread peer([&] {
        for (size_t sent = 0; sent < input.size();) {
            const ssize_t n = ::send(ends[1], input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(ends[1], SHUT_WR);
    });
    std::string frame;
    while (server.receive(frame, UnixSocket::Clock::now() + std::chrono::seconds(30)) ==
           UnixSocket::Connection::Outcome::frame) {
        if (const auto reply = HelperWire::serve(service, frame)) readReply(*reply);
    }
    server.close();  // a peer still sending gets an error and stops
    peer.join();
    ::close(ends[1]);
    return 0;
}

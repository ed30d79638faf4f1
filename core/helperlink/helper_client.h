#pragma once
#include "core/foundation/error.h"
#include "core/helperlink/admin_stores.h"
#include "core/helperlink/background_item.h"
#include "core/helperlink/helper_cron_table.h"
#include "core/helperlink/helper_listener.h"
#include "core/helperlink/snapshot_thinning.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tesset {

// The caller's side of the helper: one new connection per request, the first of reply, failure and
// time-out decides, and the connection is closed on every path. Calls block; any number may run at
// once on one client.
class HelperClient {
public:
    class HelperError : public Error {
    public:
        enum class Kind { unavailable, refused, noAnswer };
        static HelperError unavailable(const std::string& reason);
        static HelperError refused(const std::string& sentence);
        static HelperError noAnswer();
        Kind kind() const { return kind_; }
        // The reason or sentence it carries; empty for noAnswer.
        const std::string& carried() const { return carried_; }
        bool operator==(const HelperError& other) const { return kind_ == other.kind_ && carried_ == other.carried_; }

    private:
        HelperError(Kind kind, std::string carried, const std::string& sentence)
            : Error(sentence), kind_(kind), carried_(std::move(carried)) {}
        Kind kind_;
        std::string carried_;
    };

    // What one request came to.
    struct Exchange {
        enum class Kind { reply, unavailable, noAnswer } kind = Kind::noAnswer;
        std::string text;  // the reply's text, or why the helper wasn't available
    };
    // One connection, used for one request.
    class Connection {
    public:
        virtual ~Connection() = default;
        virtual Exchange exchange(const std::string& request, std::chrono::steady_clock::time_point deadline) = 0;
    };
    using MakeConnection = std::function<std::unique_ptr<Connection>()>;

    // Connections to the installed helper's socket.
    explicit HelperClient(double timeout);
    HelperClient(double timeout, MakeConnection makeConnection);

    // The helper's socket: a root-owned folder under /run named after the service.
    static std::string socketPath();
    // Connections to the socket at `path`, trusted only when the server runs as `trustedUser` in a
    // folder that user owns and no one else may write to.
    static MakeConnection socketConnections(std::string path, uint32_t trustedUser = 0);
    static constexpr const char* untrusted = "It isn't run by the system, so Mivane doesn't trust it.";
    static constexpr const char* foreign = "It doesn't speak Mivane's protocol.";
    static constexpr const char* tooOld =
        "Mivane's helper is from an earlier version of Mivane and doesn't know this job yet. Restart the Mac, or turn "
        "Administrator checks off and on.";

    std::string version() const;
    std::vector<std::string> profiles() const;
    std::vector<HelperListener> listening() const;
    std::vector<BackgroundItem> backgroundItems() const;
    std::vector<AdminStoreTotal> adminStoreTotals() const;
    SnapshotThinning::Outcome thinLocalSnapshots() const;
    std::vector<HelperCronTable> cronTables() const;
    std::string turnOffCron(const std::string& user, const std::string& line) const;
    void restoreCron(const std::string& held) const;
    std::string turnOff(const std::string& path) const;
    void restore(const std::string& held, const std::string& original) const;

    const MakeConnection makeConnection;
    const double timeout;

private:
    std::string ask(std::string_view selector, const std::vector<std::string>& arguments) const;
    void requireVersion(int64_t minimum) const;
    template <typename Records>
    Records records(std::string_view selector) const;
};

}  // namespace tesset

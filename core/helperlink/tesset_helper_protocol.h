#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tesset {

// A reply of a text (a held path, a tool's output) or a failure sentence, never both.
struct HelperTextReply {
    std::optional<std::string> text;
    std::optional<std::string> error;
    static HelperTextReply value(std::string text) { return {std::move(text), std::nullopt}; }
    static HelperTextReply failure(std::string sentence) { return {std::nullopt, std::move(sentence)}; }
    bool operator==(const HelperTextReply&) const = default;
};

// A reply of a JSON buffer or a failure sentence; both absent when the records could not be encoded.
struct HelperDataReply {
    std::optional<std::string> data;
    std::optional<std::string> error;
    static HelperDataReply value(std::string data) { return {std::move(data), std::nullopt}; }
    static HelperDataReply failure(std::string sentence) { return {std::nullopt, std::move(sentence)}; }
    bool operator==(const HelperDataReply&) const = default;
};

// Done, or not done with a sentence.
struct HelperDoneReply {
    bool done = false;
    std::optional<std::string> error;
    static HelperDoneReply success() { return {true, std::nullopt}; }
    static HelperDoneReply failure(std::string sentence) { return {false, std::move(sentence)}; }
    bool operator==(const HelperDoneReply&) const = default;
};

// The helper's eleven operations, in wire order. Each returns its one reply and never throws.
class TessetHelperProtocol {
public:
    virtual ~TessetHelperProtocol() = default;
    virtual std::string version() = 0;
    virtual HelperTextReply configurationProfiles() = 0;
    virtual HelperDataReply listeningPrograms() = 0;
    virtual HelperDataReply backgroundItems() = 0;
    virtual HelperTextReply turnOffSystemItem(const std::string& path) = 0;
    virtual HelperDoneReply restoreSystemItem(const std::string& held, const std::string& original) = 0;
    virtual HelperDataReply cronTables() = 0;
    virtual HelperTextReply turnOffCronLine(const std::string& user, const std::string& line) = 0;
    virtual HelperDoneReply restoreCronLine(const std::string& held) = 0;
    virtual HelperDataReply adminStoreTotals() = 0;
    virtual HelperDataReply thinLocalSnapshots() = 0;
};

// Who is at the other end of a connection.
struct HelperPeer {
    int32_t pid = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    bool operator==(const HelperPeer&) const = default;
};

namespace HelperConnection {

// The peer of the message this thread serves; absent for a call from inside the process.
std::optional<HelperPeer> current();

// Marks this thread as serving `peer` until the scope ends.
class Serving {
public:
    explicit Serving(HelperPeer peer);
    ~Serving();
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

private:
    std::optional<HelperPeer> previous_;
};

}  // namespace HelperConnection

}  // namespace tesset

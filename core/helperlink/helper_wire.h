#pragma once
#include "core/helperlink/tesset_helper_protocol.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The helper's messages as they cross the socket: a request names an operation by its selector and
// carries its text arguments; a reply carries the operation's values in order (texts as strings,
// buffers in base64, truth values as true/false, an absent value as null).
namespace tesset::HelperWire {

enum class ReplyShape { version, text, data, done };

struct Operation {
    std::string_view selector;
    size_t arguments = 0;
    ReplyShape reply = ReplyShape::data;
};

// The eleven operations in protocol order.
const std::vector<Operation>& operations();
const Operation* operation(std::string_view selector);

// A request's JSON text.
std::string request(std::string_view selector, const std::vector<std::string>& arguments);

// Runs one request on the service and gives the reply's JSON text; absent when the text is no
// request of a known operation with its arguments, or nests deeper than one (the connection then ends).
std::optional<std::string> serve(TessetHelperProtocol& service, std::string_view requestText);

// A reply's JSON text for each shape.
std::string versionReply(const std::string& version);
std::string reply(const HelperTextReply& reply);
std::string reply(const HelperDataReply& reply);
std::string reply(const HelperDoneReply& reply);

// Readers of a reply's JSON text; absent when it is not a reply of that shape (also when it nests
// deeper than a reply ever does).
std::optional<std::string> readVersion(std::string_view text);
std::optional<HelperTextReply> readText(std::string_view text);
std::optional<HelperDataReply> readData(std::string_view text);
std::optional<HelperDoneReply> readDone(std::string_view text);

}  // namespace tesset::HelperWire

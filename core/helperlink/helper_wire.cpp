/*
 * Turns helper calls into flat JSON texts and back, for both ends of the socket. The asking side
 * builds a request and later reads the reply with the reader for the operation's shape; the helper
 * hands the request to serve, which checks it fully before it calls the service and writes the
 * result with the matching writer. One table gives the selectors and argument counts, while
 * writers and readers agree on a list under "reply" whose values stand in a fixed order. Text that
 * doesn't fit gives an absent result.
 */
#include "core/helperlink/helper_wire.h"

#include "core/foundation/base64.h"
#include "core/foundation/json_io.h"

#include <nlohmann/json.hpp>

namespace tesset::HelperWire {

using nlohmann::json;

// Built on first use and not changed afterwards, so the pointers operation() returns stay good
// while requests are served.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> list{
        {"versionWithReply:", 0, ReplyShape::version},
        {"configurationProfilesWithReply:", 0, ReplyShape::text},
        {"listeningProgramsWithReply:", 0, ReplyShape::data},
        {"backgroundItemsWithReply:", 0, ReplyShape::data},
        {"turnOffSystemItem:withReply:", 1, ReplyShape::text},
        {"restoreSystemItem:to:withReply:", 2, ReplyShape::done},
        {"cronTablesWithReply:", 0, ReplyShape::data},
        {"turnOffCronLine:line:withReply:", 2, ReplyShape::text},
        {"restoreCronLine:withReply:", 1, ReplyShape::done},
        {"adminStoreTotalsWithReply:", 0, ReplyShape::data},
        {"thinLocalSnapshotsWithReply:", 0, ReplyShape::data},
    };
    return list;
}

const Operation* operation(std::string_view selector) {
    for (const auto& op : operations())
        if (op.selector == selector) return &op;
    return nullptr;
}

namespace {

json optionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Whether arrays and objects nest at most `limit` deep. Every message is flat (an object holding one
// array of plain values), so anything deeper is refused before a tree is built: building, copying and
// freeing a deep tree recurses once per level.
bool nestsAtMost(std::string_view text, int limit) {
    // Counts brackets outside strings only: {"arguments":["[["]} reaches 2, because the two inside
    // the string are text. Whether the brackets match is left to the decoder.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so \" inside a string doesn't end it.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::optional<json> flatDocument(std::string_view text) {
    // One object and one array inside it make 2; {"reply":[[]]} makes 3 and is refused.
    if (!nestsAtMost(text, 2)) return std::nullopt;
    auto parsed = JsonIO::decode(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

// The reply's values, moved out of the document.
std::optional<json> values(std::string_view text, size_t count) {
    auto parsed = flatDocument(text);
    if (!parsed) return std::nullopt;
    auto found = parsed->find("reply");
    // The exact count lets the readers index the list without testing its size again.
    if (found == parsed->end() || !found->is_array() || found->size() != count) return std::nullopt;
    return std::move(*found);
}

// A string or null; false when it is neither.
bool readOptional(const json& value, std::optional<std::string>& out) {
    // Null leaves `out` as it was, so callers pass one that is still empty.
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    out = value.get_ref<const std::string&>();
    return true;
}

}  // namespace

std::string request(std::string_view selector, const std::vector<std::string>& arguments) {
    return JsonIO::encode(json{{"selector", selector}, {"arguments", arguments}});
}

std::string versionReply(const std::string& version) { return JsonIO::encode(json{{"reply", json::array({version})}}); }

std::string reply(const HelperTextReply& reply) {
    return JsonIO::encode(json{{"reply", json::array({optionalText(reply.text), optionalText(reply.error)})}});
}

std::string reply(const HelperDataReply& reply) {
    // JSON strings hold text, so bytes travel as base64. Absent data is null, which keeps it apart
    // from an empty buffer, whose base64 is an empty string.
    json data = reply.data ? json(Base64::encode(*reply.data)) : json(nullptr);
    return JsonIO::encode(json{{"reply", json::array({data, optionalText(reply.error)})}});
}

std::string reply(const HelperDoneReply& reply) {
    return JsonIO::encode(json{{"reply", json::array({reply.done, optionalText(reply.error)})}});
}

std::optional<std::string> serve(TessetHelperProtocol& service, std::string_view requestText) {
    auto parsed = flatDocument(requestText);
    if (!parsed) return std::nullopt;
    auto selector = parsed->find("selector");
    auto list = parsed->find("arguments");
    if (selector == parsed->end() || !selector->is_string() || list == parsed->end() || !list->is_array()) {
        return std::nullopt;
    }
    const Operation* op = operation(selector->get_ref<const std::string&>());
    // This count is what makes arguments[0] and arguments[1] below valid:
    // turnOffCronLine:line:withReply: with one argument ends here, before the service is called.
    if (!op || list->size() != op->arguments) return std::nullopt;
    std::vector<std::string> arguments;
    for (auto& argument : *list) {
        if (!argument.is_string()) return std::nullopt;
        // Moved out of the parsed document, whose arguments aren't read again, so a long crontab
        // line isn't copied.
        arguments.push_back(std::move(argument.get_ref<std::string&>()));
    }
    const std::string_view name = op->selector;
    if (name == "versionWithReply:") return versionReply(service.version());
    if (name == "configurationProfilesWithReply:") return reply(service.configurationProfiles());
    if (name == "listeningProgramsWithReply:") return reply(service.listeningPrograms());
    if (name == "backgroundItemsWithReply:") return reply(service.backgroundItems());
    if (name == "turnOffSystemItem:withReply:") return reply(service.turnOffSystemItem(arguments[0]));
    if (name == "restoreSystemItem:to:withReply:") return reply(service.restoreSystemItem(arguments[0], arguments[1]));
    if (name == "cronTablesWithReply:") return reply(service.cronTables());
    if (name == "turnOffCronLine:line:withReply:") return reply(service.turnOffCronLine(arguments[0], arguments[1]));
    if (name == "restoreCronLine:withReply:") return reply(service.restoreCronLine(arguments[0]));
    if (name == "adminStoreTotalsWithReply:") return reply(service.adminStoreTotals());
    // The selector is known to be in the table, so the one left is thinLocalSnapshotsWithReply:.
    // An operation added to the table needs its own test above, or its requests would thin the
    // snapshots.
    return reply(service.thinLocalSnapshots());
}

std::optional<std::string> readVersion(std::string_view text) {
    auto list = values(text, 1);
    if (!list || !(*list)[0].is_string()) return std::nullopt;
    return std::move((*list)[0].get_ref<std::string&>());
}

std::optional<HelperTextReply> readText(std::string_view text) {
    auto list = values(text, 2);
    HelperTextReply out;
    // `list` is tested first because the rest dereferences it. Both values may be null, and then
    // both fields are absent.
    if (!list || !readOptional((*list)[0], out.text) || !readOptional((*list)[1], out.error)) return std::nullopt;
    return out;
}

std::optional<HelperDataReply> readData(std::string_view text) {
    auto list = values(text, 2);
    HelperDataReply out;
    std::optional<std::string> encoded;
    if (!list || !readOptional((*list)[0], encoded) || !readOptional((*list)[1], out.error)) return std::nullopt;
    if (encoded) {
        out.data = Base64::decode(*encoded);
        // Broken base64 refuses the whole reply, so it can't pass for a reply without data.
        if (!out.data) return std::nullopt;
    }
    return out;
}

std::optional<HelperDoneReply> readDone(std::string_view text) {
    auto list = values(text, 2);
    HelperDoneReply out;
    // Unlike the texts, the truth value can't be null.
    if (!list || !(*list)[0].is_boolean() || !readOptional((*list)[1], out.error)) return std::nullopt;
    out.done = (*list)[0].get<bool>();
    return out;
}

}  // namespace tesset::HelperWire

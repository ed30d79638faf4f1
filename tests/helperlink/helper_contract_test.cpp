/*
 * Pins what passes between the helper and its clients: the constants and property list text, the
 * request and reply messages, and the JSON form of the records. Requests are built with HelperWire
 * and handed to serve together with a RecordingService, and the reply is read back with the reader
 * for its type, so a single line covers the round trip without a socket. The service's log then
 * shows which arguments arrived and in what order. Malformed input is checked beside the good
 * cases: a bad message must give no value, and a bad record must throw.
 */
#include "core/foundation/app_identity.h"
#include "core/foundation/json_io.h"
#include "core/helperlink/background_item.h"
#include "core/helperlink/helper_constants.h"
#include "core/helperlink/helper_cron_table.h"
#include "core/helperlink/helper_listener.h"
#include "core/helperlink/helper_listener_delegate.h"
#include "core/helperlink/helper_wire.h"
#include "core/helperlink/snapshot_thinning.h"
#include "tests/support/fake_code_signing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

using namespace tesset;
using nlohmann::json;

namespace {

// Answers every operation with a fixed reply and notes what it was asked.
class RecordingService : public TessetHelperProtocol {
public:
    // Filled by the two turn-off calls and restoreSystemItem. The other operations leave no trace
    // here, so a test has to judge those by their reply.
    std::vector<std::string> asked;
    std::string version() override { return "3"; }
    HelperTextReply configurationProfiles() override { return HelperTextReply::failure("profiles didn't finish."); }
    HelperDataReply listeningPrograms() override { return HelperDataReply::value("[]"); }
    HelperDataReply backgroundItems() override { return {}; }
    HelperTextReply turnOffSystemItem(const std::string& path) override {
        asked.push_back(path);
        return HelperTextReply::value("/held/" + path);
    }
    HelperDoneReply restoreSystemItem(const std::string& held, const std::string& original) override {
        asked.push_back(held + ">" + original);
        return HelperDoneReply::failure("no");
    }
    // The length is given because a string built from the literal alone would end at its first
    // byte, the NUL. The second byte, 0xff, never occurs in valid UTF-8, so the pair can't travel
    // as plain JSON text.
    HelperDataReply cronTables() override { return HelperDataReply::value(std::string("\0\xff", 2)); }
    HelperTextReply turnOffCronLine(const std::string& user, const std::string& line) override {
        asked.push_back(user + "|" + line);
        return {};
    }
    HelperDoneReply restoreCronLine(const std::string&) override { return HelperDoneReply::success(); }
    HelperDataReply adminStoreTotals() override { return {}; }
    HelperDataReply thinLocalSnapshots() override { return {}; }
};

}  // namespace

TEST(HelperConstantsTest, RequirementAndPropertyList) {
    EXPECT_EQ(HelperConstants::machService, std::string(AppIdentity::idPrefix) + ".helper");
    EXPECT_EQ(HelperConstants::plistName, std::string(HelperConstants::machService) + ".plist");
    EXPECT_EQ(HelperConstants::version, "3");
    EXPECT_EQ(HelperConstants::clientRequirement("AB\"C", "com.x.App"),
              "anchor apple generic and identifier \"com.x.App\" and certificate leaf[subject.OU] = \"AB\"C\"");
    const std::string service(HelperConstants::machService);
    // Compared as one text, so tabs, key order and the last newline count too. The service name
    // has to appear twice, as the Label and as the key under MachServices.
    EXPECT_EQ(HelperConstants::plistData("com.x.App"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n<dict>\n"
              "\t<key>AssociatedBundleIdentifiers</key>\n\t<array>\n\t\t<string>com.x.App</string>\n\t</array>\n"
              "\t<key>BundleProgram</key>\n\t<string>Contents/MacOS/tesset-helper</string>\n"
              "\t<key>Label</key>\n\t<string>" + service + "</string>\n"
              "\t<key>MachServices</key>\n\t<dict>\n\t\t<key>" + service + "</key>\n\t\t<true/>\n\t</dict>\n"
              "</dict>\n</plist>\n");
}

TEST(HelperWireTest, RequestsReachTheirOperationAndRepliesKeepTheirShape) {
    RecordingService service;
    using namespace HelperWire;
    // One for each method RecordingService overrides.
    ASSERT_EQ(operations().size(), 11u);
    // serve returns an optional, and dereferencing it is defined only when there is a reply, so
    // these lines need well-formed requests.
    EXPECT_EQ(readVersion(*serve(service, request("versionWithReply:", {}))), "3");
    EXPECT_EQ(readText(*serve(service, request("turnOffSystemItem:withReply:", {"a/b"}))),
              HelperTextReply::value("/held/a/b"));
    // Both arguments are strings, so a swap would still compile; the log entry h>o checked below
    // shows that the held path comes first.
    EXPECT_EQ(readDone(*serve(service, request("restoreSystemItem:to:withReply:", {"h", "o"}))),
              HelperDoneReply::failure("no"));
    EXPECT_EQ(readText(*serve(service, request("turnOffCronLine:line:withReply:", {"u", "l"}))), HelperTextReply{});
    EXPECT_EQ(readText(*serve(service, request("configurationProfilesWithReply:", {}))),
              HelperTextReply::failure("profiles didn't finish."));
    EXPECT_EQ(readData(*serve(service, request("cronTablesWithReply:", {}))),
              HelperDataReply::value(std::string("\0\xff", 2)));  // buffers cross as base64, byte for byte
    EXPECT_EQ(readDone(*serve(service, request("restoreCronLine:withReply:", {"x"}))), HelperDoneReply::success());
    EXPECT_EQ(service.asked, (std::vector<std::string>{"a/b", "h>o", "u|l"}));

    // Anything but a request of a known operation with its arguments reaches nothing.
    for (std::string bad : {request("removeEverything:", {}), request("turnOffSystemItem:withReply:", {}),
                            request("versionWithReply:", {"x"}), std::string("{\"selector\":\"versionWithReply:\"}"),
                            std::string("[1]"), std::string("not json"),
                            std::string("{\"selector\":\"restoreCronLine:withReply:\",\"arguments\":[1]}"),
                            "{\"selector\":\"versionWithReply:\",\"arguments\":[],\"x\":" + std::string(100000, '[') +
                                std::string(100000, ']') + "}"}) {
        // The cases in order: an unknown selector, an argument too few, one too many, no arguments
        // key, JSON that isn't an object, text that isn't JSON, a number where a string is due,
        // and a valid request with an extra key nested 100000 arrays deep.
        EXPECT_EQ(serve(service, bad), std::nullopt) << bad;
    }
    // Still the three entries from the good requests. Of the bad ones, only the turn-off without
    // its path names an operation that would have been logged.
    EXPECT_EQ(service.asked.size(), 3u);
    // A reply of another shape is no reply.
    EXPECT_EQ(readDone(versionReply("3")), std::nullopt);
    // Text that doesn't decode makes the whole reply unreadable instead of giving empty or partial
    // data.
    EXPECT_EQ(readData("{\"reply\":[\"not base64!\",null]}"), std::nullopt);
    EXPECT_EQ(readText("{\"reply\":[1,null]}"), std::nullopt);
}

TEST(HelperRecordsJsonTest, OptionalsLeftOutAndRequiredKeysEnforced) {
    // The two unset optionals, path and user, must be missing from the object, not written as
    // null.
    json listener = HelperListener{7, "n", std::nullopt, std::nullopt, {"*:1"}};
    EXPECT_EQ(listener, json::parse(R"({"pid":7,"name":"n","addresses":["*:1"]})"));
    EXPECT_EQ(json::parse(R"({"pid":7,"name":"n","addresses":[],"path":"/p","user":501})").get<HelperListener>(),
              (HelperListener{7, "n", "/p", 501, {}}));

    BackgroundItem item;
    item.name = "A";
    item.type = "app";
    json itemJson = item;
    EXPECT_EQ(itemJson, json::parse(R"({"name":"A","type":"app","enabled":false})"));
    item.uid = 501;
    item.url = "file:///x";
    EXPECT_EQ(json(item).get<BackgroundItem>(), item);

    SnapshotThinning::Outcome outcome;
    // Empty lists and a false flag are written out, unlike unset optionals, because the reader
    // insists on those keys.
    EXPECT_EQ(json(outcome), json::parse(R"({"deleted":[],"failed":[],"couldNotList":false})"));
    // A null under kept reads the same as no such key.
    EXPECT_EQ(json::parse(R"({"deleted":[],"failed":[],"couldNotList":false,"kept":null})").get<SnapshotThinning::Outcome>(),
              outcome);
    EXPECT_EQ(json(HelperCronTable{"al", "x"}).get<HelperCronTable>(), (HelperCronTable{"al", "x"}));

    for (const char* bad : {R"({"name":"n","addresses":[]})", R"({"pid":"7","name":"n","addresses":[]})"}) {
        // The first lacks pid; the second has it as text, which isn't converted to a number.
        EXPECT_THROW(json::parse(bad).get<HelperListener>(), json::exception) << bad;
    }
    EXPECT_THROW(json::parse(R"({"name":"A","type":"app"})").get<BackgroundItem>(), json::exception);
    EXPECT_THROW(json::parse(R"({"deleted":[],"couldNotList":false})").get<SnapshotThinning::Outcome>(), json::exception);
    EXPECT_THROW(json::parse(R"({"user":"al"})").get<HelperCronTable>(), json::exception);

    // A record holding invalid UTF-8 still encodes.
    json broken = std::vector<HelperCronTable>{{"al", std::string("a\xff")}};
    // The stray 0xff becomes U+FFFD, the bytes EF BF BD, where the JSON library's default dump
    // would throw. Keys come out sorted, so text stands before user.
    EXPECT_EQ(JsonIO::encode(broken), "[{\"text\":\"a\xEF\xBF\xBD\",\"user\":\"al\"}]");
}

/*
 * Checks how HelperParsing turns tool output into records, and what BackgroundItem concludes from
 * its own fields. Canned text supplies the odd cases: stray lines, bad numbers, repeated fields
 * and records without a name. The path lookup is passed to the listening parser as a function, so
 * one test can script it, while another runs the real socket listing tool and looks for a socket
 * this process holds open. The last test builds items by hand and needs no parsing.
 */
#include "core/foundation/process_runner.h"
#include "core/helperlink/helper_parsing.h"
#include "platform/processes.h"
#include "tests/helperlink/helper_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tesset;

TEST(ListeningParseTest, FieldLines) {
    // Notes each lookup, so the test can check both which pids were asked for and in what order.
    std::vector<int32_t> looked;
    auto pathOf = [&](int32_t pid) -> std::optional<std::string> {
        looked.push_back(pid);
        if (pid == 9) return std::nullopt;  // exited before its record was complete
        return "/bin/p" + std::to_string(pid);
    };
    // A p line starts a process and the lines after it belong to that process: c is the command, u
    // the user and n an address. The address ahead of the first p has no owner and is dropped.
    auto listeners = HelperParsing::listeningPrograms(
        "n*:1\np12\ncfirst\ncsecond\nu501\nf3\nn*:80\nn[::1]:80\nn*:80\n"
        "px\ncbad\nu0\nn*:2\n"
        "p9\nu-1\nn*:9\n"
        "p10\nu+0\n",
        pathOf);
    // Four p lines but three records: px holds no number, so its whole block goes, and its address
    // *:2 must not end up with pid 12.
    ASSERT_EQ(listeners.size(), 3u);
    // The later command wins, and the repeated *:80 is kept once, in the place where it was first
    // seen.
    EXPECT_EQ(listeners[0], (HelperListener{12, "second", "/bin/p12", 501, {"*:80", "[::1]:80"}}));
    // A failed path lookup doesn't lose the record, and a user of -1 counts as no user.
    EXPECT_EQ(listeners[1], (HelperListener{9, "", std::nullopt, std::nullopt, {"*:9"}}));
    // The sign in +0 is accepted, giving root, and a process without addresses is still listed.
    EXPECT_EQ(listeners[2], (HelperListener{10, "", "/bin/p10", 0, {}}));
    EXPECT_EQ(looked, (std::vector<int32_t>{12, 9, 10}));
}

TEST(ListeningParseTest, RealLsofFindsOurSocketWithOwnerAndPath) {
    tesset::testing::LoopbackListener listener;
    ASSERT_FALSE(listener.address.empty());
    // The n and P flags keep hosts and ports numeric; with names in their place the address
    // comparison below would fail. The socket must stay open until this run is over.
    auto result = ProcessRunner().run(platform::Processes::socketListingTool,
                                      {"-nP", "-iTCP", "-sTCP:LISTEN", "-F", "pcnu"}, 60);
    listener.close();
    auto listeners = HelperParsing::listeningPrograms(result.output(), HelperParsing::executablePath);
    // Other programs may be listening too, so the record is picked by our own pid.
    auto mine = std::find_if(listeners.begin(), listeners.end(), [](const auto& l) { return l.pid == ::getpid(); });
    ASSERT_NE(mine, listeners.end()) << result.output();
    EXPECT_EQ(mine->addresses, std::vector<std::string>{listener.address});
    EXPECT_EQ(mine->user, ::getuid());
    EXPECT_EQ(mine->path, std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(BackgroundItemsParseTest, RecordedDump) {
    const char* dump =
        "========================\n"
        " Records for UID -2 : FFFFEEEE-DDDD-CCCC-BBBB-AAAAFFFFFFFE\n"
        "========================\n"
        "\n"
        " ServiceManagement migrated: true\n"
        " SharedFileList migrated: true\n"
        "\n"
        "========================\n"
        " Records for UID 501 : 7F3A9C1E-2B4D-4E8F-9A61-0C5D7E3B2F18\n"
        "========================\n"
        " Name: stray before the first record\n"
        " #1:\n"
        "                 UUID: 4d3c2b1a-0000-4a5b-9c8d-112233445566\n"
        "                 Name: Zoom\n"
        "       Developer Name: (null)\n"
        "      Team Identifier: BJ4HAAB9B3\n"
        "                 Type: app (0x2)\n"
        "                Flags: [  ] (0)\n"
        "          Disposition: [enabled, allowed, visible, notified] (0xb)\n"
        "           Identifier: 2.us.zoom.xos\n"
        "                  URL: file:///Applications/zoom.us.app/\n"
        "                 Name: second name ignored\n"
        "   Embedded Item Identifiers:\n"
        "    #1: 16.us.zoom.ZoomDaemon\n"
        "\n"
        " #2:\n"
        "                 Name: helper\n"
        "          Disposition: [disabled, allowed, enabled] (0x2)\n"
        "           Identifier: (null)\n"
        "      Executable Path: /Library/helper\n"
        "  #3:\n"
        "                 Type: daemon\n"
        "\u3000#:\n"
        "                 Name: last\n"
        "          Disposition: [allowed] (0x2)\n"
        "               Πkey: kept\n";
    auto items = HelperParsing::backgroundItems(dump);
    // The dump has four numbered or bare # headings in the second section; #3 has a type but no
    // name and is left out. The heading without a number, indented with a wide space, still starts
    // a record.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].uid, 501);
    // The first name inside the record wins, over both the stray one before it and the later one.
    EXPECT_EQ(items[0].name, "Zoom");
    // A developer of (null) means none, whereas the identifier of the second item keeps that text
    // as it is.
    EXPECT_EQ(items[0].developer, std::nullopt);
    EXPECT_EQ(items[0].teamIdentifier, "BJ4HAAB9B3");
    EXPECT_EQ(items[0].kind(), "app");
    EXPECT_TRUE(items[0].enabled);
    EXPECT_EQ(items[0].id(), "501:2.us.zoom.xos:file:///Applications/zoom.us.app/");
    EXPECT_TRUE(items[0].isThirdParty());
    EXPECT_EQ(items[1].type, "unknown");
    // Its disposition lists enabled as well, but after disabled, so finding the word somewhere
    // isn't enough.
    EXPECT_FALSE(items[1].enabled);
    EXPECT_EQ(items[1].identifier, "(null)");
    EXPECT_EQ(items[1].executable, "/Library/helper");
    EXPECT_EQ(items[2].name, "last");  // the record without a name made nothing
    EXPECT_FALSE(items[2].enabled);
    EXPECT_EQ(HelperParsing::backgroundItems(""), std::vector<BackgroundItem>{});
}

TEST(BackgroundItemTest, DerivedJudgements) {
    struct Case {
        std::optional<std::string> team, identifier, url, executable;
        bool enabled, apples, thirdParty, worthALook;
    };
    // Read in pairs, the rows show the limits. The same /Library/x is worth a look when enabled
    // and not when disabled. The identifier com.apple.x makes an item Apple's, but com.applex
    // lacks the dot, so in the last row the /System URL does it, and that item still counts as
    // third party because of its team.
    const Case cases[] = {
        {"Apple", "x.y", std::nullopt, std::nullopt, true, false, false, false},
        {std::nullopt, std::nullopt, std::nullopt, "/System/Library/x", true, true, false, false},
        {std::nullopt, std::nullopt, std::nullopt, "/Library/x", true, false, false, true},
        {std::nullopt, std::nullopt, std::nullopt, "/Library/x", false, false, false, false},
        {"TEAM", "com.apple.x", std::nullopt, std::nullopt, true, true, false, false},
        {"TEAM", "com.applex", "file:///System/x", std::nullopt, true, true, true, false},
    };
    for (const auto& c : cases) {
        BackgroundItem item;
        item.name = "n";
        item.teamIdentifier = c.team;
        item.identifier = c.identifier;
        item.url = c.url;
        item.executable = c.executable;
        item.enabled = c.enabled;
        EXPECT_EQ(item.isApples(), c.apples) << item.executable.value_or("") << item.identifier.value_or("");
        EXPECT_EQ(item.isThirdParty(), c.thirdParty) << item.teamIdentifier.value_or("");
        EXPECT_EQ(item.isWorthALook(), c.worthALook) << item.executable.value_or("");
    }
    BackgroundItem bare;
    bare.name = "n";
    // With no uid the id starts with -1, the name stands in for the missing identifier, and the
    // missing URL leaves the end empty.
    EXPECT_EQ(bare.id(), "-1:n:");
    bare.type = "login item (0x80)";
    // The kind is the type without its bracketed code; the space inside the name stays.
    EXPECT_EQ(bare.kind(), "login item");
}

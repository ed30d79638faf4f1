/*
 * Checks how Node versions installed by nvm and fnm are found, sorted and picked, using folder
 * trees and alias files in a temporary home. installs() lists what is on disk, defaults() resolves
 * the managers' default aliases against that list, and chosen() picks an install for a version
 * request. binDirectories() joins these steps into an ordered list of bin folders, which the
 * general tool lookup then appends to its own. Parsing and matching of versions is tested first,
 * as the later results build on it.
 */
#include "core/devrules/node_installs.h"
#include "core/foundation/executables.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;
using Strings = std::vector<std::string>;

namespace {

class NodeInstallsTest : public ::testing::Test {
protected:
    TempDir dir{"node"};
    fs::path home = dir / "home";
    fs::path nvm = home / ".nvm";

    void nvmVersion(const std::string& name) { makeFolder(nvm / "versions/node" / name / "bin"); }
    void alias(const std::string& name, const std::string& text) { writeText(nvm / "alias" / name, text); }
    // Keeps three outcomes apart: nullopt when defaults() returns no value, an empty string when
    // it returns a value with no entries, and otherwise the folder name of the first entry. The
    // fnm test uses it too. The empty environment keeps variables of the running process out of
    // the result.
    std::optional<std::string> nvmDefault() {
        auto all = NodeInstalls::installs(home, {});
        auto found = NodeInstalls::defaults(home, {}, all);
        if (!found) return std::nullopt;
        if (found->empty()) return "";
        return fs::path(*found->begin()).filename().string();
    }
};

}  // namespace

TEST(NodeVersion, ParsesAndMatches) {
    using V = std::optional<std::vector<int64_t>>;
    // Exactly three numbers are required, with an optional "v" in front. Empty parts are skipped,
    // so "20..11.1" gives 20, 11, 1, and a plus sign is accepted. A number too large for 64 bits
    // gives nullopt instead of wrapping round.
    const std::vector<std::pair<std::string, V>> cases{
        {"20.11.1", std::vector<int64_t>{20, 11, 1}}, {"v20.11.1", std::vector<int64_t>{20, 11, 1}},
        {"20.11", std::nullopt},                      {"v20.11.1-rc.1", std::nullopt},
        {"lts/iron", std::nullopt},                   {"system", std::nullopt},
        {"20..11.1", std::vector<int64_t>{20, 11, 1}}, {"+1.2.3", std::vector<int64_t>{1, 2, 3}},
        {"1.2.3.4", std::nullopt},                    {"99999999999999999999.1.1", std::nullopt},
    };
    for (const auto& [text, numbers] : cases) {
        auto version = NodeInstalls::Version::parse(text);
        EXPECT_EQ(version ? V(version->numbers) : V(), numbers) << text;
    }
    const auto v = *NodeInstalls::Version::parse("v20.11.1");
    EXPECT_EQ(v.description(), "20.11.1");
    for (const char* yes : {"20", "v20", "20.11", "20.x", "20.11.1"}) EXPECT_TRUE(v.matches(yes)) << yes;
    // Matching goes number by number, not by text: "20.1" is a textual prefix of 20.11.1 but fails
    // because 1 is not 11. Empty text and a request with four parts match nothing.
    for (const char* no : {"2", "20.1", "21", "lts/iron", "", "20.11.1.0", "20.11.2"}) EXPECT_FALSE(v.matches(no)) << no;
    // With equal leading numbers the shorter version sorts first. The extra parentheses are needed
    // because the macro would otherwise split its argument at the commas inside the braces.
    EXPECT_TRUE((NodeInstalls::Version{{20, 11}} < NodeInstalls::Version{{20, 11, 0}}));
}

TEST_F(NodeInstallsTest, ListsInstallsOfBothManagersNewestFirst) {
    nvmVersion("v22.1.0");
    nvmVersion("v20.11.1");
    // "v20.11" has only two numbers and "system" none, so neither parses as a version and both are
    // missing from the list below.
    nvmVersion("v20.11");
    nvmVersion("system");
    makeFile(nvm / "versions/node/v23.0.0", 1);                    // a file is no install
    makeSymlink(nvm / "versions/node/v22.1.0", nvm / "versions/node/v24.0.0");  // nor is a link
    const fs::path fnm = home / ".local/share/fnm";
    makeFolder(fnm / "node-versions/v21.0.0/installation/bin");
    makeFolder(fnm / "node-versions/v20.11.1/installation/bin");
    auto all = NodeInstalls::installs(home, {});
    Strings seen;
    for (const auto& install : all) seen.push_back(install.manager + " " + install.version.description());
    // Both managers are merged into one list, newest version first. At equal versions nvm comes
    // before fnm, as the two 20.11.1 entries show.
    EXPECT_EQ(seen, (Strings{"nvm 22.1.0", "fnm 21.0.0", "nvm 20.11.1", "fnm 20.11.1"}));
    EXPECT_EQ(all[1].bin, fnm / "node-versions/v21.0.0/installation/bin");
    EXPECT_EQ(all[0].bin, nvm / "versions/node/v22.1.0/bin");

    // Absolute variables win without a look at the disk; relative ones are ignored.
    EXPECT_EQ(NodeInstalls::nvmDirectory(home, {{"NVM_DIR", "/elsewhere/nvm"}}), fs::path("/elsewhere/nvm"));
    EXPECT_EQ(NodeInstalls::nvmDirectory(home, {{"NVM_DIR", "nvm"}}), nvm);
    EXPECT_EQ(NodeInstalls::fnmDirectory(home, {{"FNM_DIR", "/no/fnm"}}), fs::path("/no/fnm"));
    EXPECT_EQ(NodeInstalls::fnmDirectory(home, {}), fnm);
    // ~/.fnm is now a real folder as well, but .local/share/fnm is still expected, so it ranks
    // ahead of ~/.fnm.
    makeFolder(home / ".fnm");
    makeSymlink(home / ".fnm", home / "Library/Application Support/fnm");
    EXPECT_EQ(NodeInstalls::fnmDirectory(home, {}), fnm);  // the linked first choice is not a folder
}

TEST_F(NodeInstallsTest, ResolvesNvmAliases) {
    nvmVersion("v20.11.1");
    nvmVersion("v18.17.1");
    nvmVersion("v18.19.0");
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::string> expected;
    };
    // "18" takes the newest match, v18.19.0, and "node" and "stable" the newest install of all.
    // Chains are limited: default plus a1 to a4 makes five files and resolves, a sixth gives
    // nothing. File size is limited too: "20" with 197 spaces is 199 bytes and is read, with 198
    // it is 200 bytes and is refused.
    const std::vector<Case> cases{
        {{{"default", "lts/iron\n"}, {"lts/iron", "v20.11.1\n"}}, "v20.11.1"},
        {{{"default", "18"}}, "v18.19.0"},
        {{{"default", "node"}}, "v20.11.1"},
        {{{"default", " stable \n"}}, "v20.11.1"},
        {{{"default", "16.0.0"}}, std::nullopt},
        {{{"default", "a1"}, {"a1", "a2"}, {"a2", "a3"}, {"a3", "a4"}, {"a4", "18.17.1"}}, "v18.17.1"},
        {{{"default", "a1"}, {"a1", "a2"}, {"a2", "a3"}, {"a3", "a4"}, {"a4", "a5"}, {"a5", "18"}}, std::nullopt},
        {{{"default", std::string(199, ' ') }}, std::nullopt},
        {{{"default", "20" + std::string(197, ' ')}}, "v20.11.1"},
        {{{"default", "20" + std::string(198, ' ')}}, std::nullopt},
        {{{"default", "/etc/passwd"}}, std::nullopt},
        {{{"default", "../../secret"}}, std::nullopt},
        {{{"default", "\xff\xfe"}}, std::nullopt},
        {{{"default", ""}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Alias files of the previous row would otherwise remain and could complete a chain that
        // should end.
        fs::remove_all(nvm / "alias");
        for (const auto& [name, text] : c.files) alias(name, text);
        EXPECT_EQ(nvmDefault(), c.expected) << c.files[0].second;
    }
    // A file outside alias/ named by ".." is never read.
    writeText(home / "secret", "18.17.1");
    fs::remove_all(nvm / "alias");
    alias("default", "../../secret");
    EXPECT_EQ(nvmDefault(), std::nullopt);
    // A default that is no regular file adds nothing.
    fs::remove_all(nvm / "alias");
    makeFolder(nvm / "alias/default");
    EXPECT_EQ(nvmDefault(), "");
}

TEST_F(NodeInstallsTest, FnmDefaultMustBeALinkToAnInstall) {
    const fs::path fnm = home / "Library/Application Support/fnm";
    makeFolder(fnm / "node-versions/v20.11.1/installation/bin");
    makeFolder(fnm / "node-versions/v20.1.0/installation/bin");
    makeFolder(fnm / "aliases");
    // The relative target is resolved from the aliases folder. The link may end at the
    // installation folder, as here, or at the version folder above it, as in the next step; both
    // name the same kind of install.
    makeSymlink("../node-versions/v20.11.1/installation", fnm / "aliases/default");
    EXPECT_EQ(nvmDefault(), "v20.11.1");
    fs::remove(fnm / "aliases/default");
    makeSymlink(fnm / "node-versions/v20.1.0", fnm / "aliases/default");
    EXPECT_EQ(nvmDefault(), "v20.1.0");
    fs::remove(fnm / "aliases/default");
    // The link points to a version that is not installed, so it dangles and there is no default.
    makeSymlink("../node-versions/v19.0.0/installation", fnm / "aliases/default");
    EXPECT_EQ(nvmDefault(), std::nullopt);
    fs::remove(fnm / "aliases/default");
    // A real folder in place of the link gives nullopt, whereas a folder in place of nvm's default
    // file gives a value without entries.
    makeFolder(fnm / "aliases/default");
    EXPECT_EQ(nvmDefault(), std::nullopt);
}

TEST_F(NodeInstallsTest, BinFoldersListTheDefaultsFirst) {
    nvmVersion("v22.1.0");
    nvmVersion("v20.11.1");
    makeFolder(home / ".fnm/node-versions/v21.0.0/installation/bin");
    alias("default", "22");
    // The default 22 is also the newest install, so this list equals the plain newest-first order.
    // That is why it can serve again below for the alias that matches nothing.
    const Strings expected{(nvm / "versions/node/v22.1.0/bin").string(),
                           (home / ".fnm/node-versions/v21.0.0/installation/bin").string(),
                           (nvm / "versions/node/v20.11.1/bin").string()};
    EXPECT_EQ(NodeInstalls::binDirectories(home, {}), expected);
    alias("default", "20");
    EXPECT_EQ(NodeInstalls::binDirectories(home, {})[0], (nvm / "versions/node/v20.11.1/bin").string());
    alias("default", "16");  // names nothing installed: every install, newest first
    EXPECT_EQ(NodeInstalls::binDirectories(home, {}), expected);

    // The tool lookup ends with them (for the process's environment).
    ::unsetenv("NVM_DIR");
    ::unsetenv("FNM_DIR");
    // The lookup reads the environment of the process, so both variables had to be cleared first;
    // a value set on the machine would lead away from the temporary home.
    Strings folders = Executables::userToolDirectories(home, NodeInstalls::binDirectories);
    // Six folders of the lookup's own come before the three from nvm and fnm. The assert stops the
    // test before begin() + 6 could run past a shorter list.
    ASSERT_EQ(folders.size(), 9u);
    EXPECT_EQ(Strings(folders.begin() + 6, folders.end()), expected);
}

TEST_F(NodeInstallsTest, ChoosesForARequest) {
    nvmVersion("v20.11.1");
    nvmVersion("v20.9.0");
    nvmVersion("v18.19.0");
    auto all = NodeInstalls::installs(home, {});
    auto pick = [&](const char* request) -> std::string {
        auto install = NodeInstalls::chosen(request, all);
        return install ? install->version.description() : "none";
    };
    EXPECT_EQ(pick("20"), "20.11.1");
    EXPECT_EQ(pick("v20.9.0"), "20.9.0");
    EXPECT_EQ(pick("20.9"), "20.9.0");
    EXPECT_EQ(pick("18.x"), "18.19.0");
    // A full version that is not installed gives no install, even though 20.11.1 and 20.9.0 lie on
    // either side of it.
    EXPECT_EQ(pick("20.10.0"), "none");
    EXPECT_EQ(pick("lts/*"), "none");
}

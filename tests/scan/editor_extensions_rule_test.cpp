/*
 * Checks how old editor extensions are found. The registries, one in the extensions folder and one
 * per profile, say which folders are in use; a folder is offered when it is an unused older copy
 * of an extension in use, or when ".obsolete" marks it and no registry lists it. The first two
 * tests cover the parsing of registries and folder names, the rest run whole scans on temporary
 * homes. The two files fail differently: a malformed registry silences its editor with a warning,
 * while a malformed ".obsolete" only counts as empty.
 */
#include "core/scan/editor_extensions_rule.h"
#include "tests/support/rule_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;
using Names = std::set<std::string>;

namespace {

// Only the first editor (VS Code), so each test states exactly what it looks at.
RuleOutput scanCode(const fs::path& home) {
    return EditorExtensionsRule({EditorExtensionsRule::table().front()}).candidates(ruleContext(home));
}

fs::path codeExtensions(const fs::path& home) { return home / ".vscode/extensions"; }

// Writing a package.json creates the extension's folder along with it. Names without a valid
// version are allowed, to test that they are ignored.
void makeExtensions(const fs::path& home, std::initializer_list<const char*> names) {
    for (const char* name : names) makeFile(codeExtensions(home) / name / "package.json", 10);
}

// Makes one registry entry, such as {"relativeLocation":"pub.ext-2.0.0"}. The name isn't escaped,
// so it must not contain quotes or backslashes.
std::string relative(const char* name) { return std::string(R"({"relativeLocation":")") + name + R"("})"; }

const std::string kWarning = "Couldn't read which extensions VS Code uses, so none of its old ones are suggested.";

}  // namespace

TEST(EditorExtensionsRule, ReadsEveryLocationFormOfARegistry) {
    // The entries show the order of preference: a non-empty relativeLocation, then location.path,
    // then location.fsPath. A location may also be a file URL, whose closing slash, query and
    // fragment are dropped and whose "%20" becomes a space. Just the last path component is kept,
    // in lower case, so registries match folders however they are spelled.
    const auto names = EditorExtensionsRule::folders(
        R"([{"relativeLocation":"Pub.A-1.0.0"},
            {"relativeLocation":"","location":{"path":"/Users/ann/.vscode/extensions/pub.b-1.0.0"}},
            {"location":{"fsPath":"/Users/ann/.vscode/extensions/PUB.C-2.0.0","scheme":"file"}},
            {"location":{"path":"/x/pub.d-1.0.0","fsPath":"/y/ignored-1.0.0"}},
            {"location":"file:///Users/ann/.vscode/extensions/pub.e-1.0.0/"},
            {"location":"file:///Users/ann/.vscode/extensions/pub.f%20x-1.0.0?q#h"}])");
    EXPECT_EQ(names, (Names{"pub.a-1.0.0", "pub.b-1.0.0", "pub.c-2.0.0", "pub.d-1.0.0", "pub.e-1.0.0", "pub.f x-1.0.0"}));
    // An empty registry is a valid answer, "nothing in use". It must stay distinct from nullopt,
    // which means the registry couldn't be read.
    EXPECT_EQ(EditorExtensionsRule::folders("[]"), Names{});

    // One bad entry spoils the whole registry, as in the last case, where a good entry is followed
    // by {}. Skipping it instead could make an extension in use look unused.
    for (const char* bad : {"", "not json", "{}", R"(["pub.a-1.0.0"])", R"([{"identifier":{"id":"pub.a"}}])",
                            R"([{"location":{"path":3}}])", R"([{"location":"not a url"}])",
                            R"([{"location":"file:///a/%zz"}])", R"([{"relativeLocation":"a-1.0.0"},{}])"})
        EXPECT_EQ(EditorExtensionsRule::folders(bad), std::nullopt) << bad;
}

TEST(EditorExtensionsRule, FolderNamesFollowThePattern) {
    using Folder = EditorExtensionsRule::Folder;
    // The three parts are the name as found on disk, the extension id in lower case and the
    // version.
    EXPECT_EQ(Folder::parse("Pub.Ext-1.2.3"), (Folder{"Pub.Ext-1.2.3", "pub.ext", "1.2.3"}));
    // The platform suffix isn't part of the version, so this folder and a plain "pub.ext-1.2.3"
    // count as the same version.
    EXPECT_EQ(Folder::parse("pub.ext-1.2.3-darwin-arm64"), (Folder{"pub.ext-1.2.3-darwin-arm64", "pub.ext", "1.2.3"}));
    // Hyphens and extra dots may belong to the id, so splitting at the first hyphen would be
    // wrong: the version starts at "-10.0.12".
    EXPECT_EQ(Folder::parse("pub.my-ext.x-10.0.12"), (Folder{"pub.my-ext.x-10.0.12", "pub.my-ext.x", "10.0.12"}));
    // A name needs a publisher, a dot and a version of three numbers. The last two names are the
    // editor's own files, which sit in the same folder as the extensions.
    for (const char* name : {"pub.ext", "pub.ext-1.2", "pubext-1.2.3", ".pub-1.2.3", "pub.ext-1.2.3-", "pub.e xt-1.2.3",
                             "extensions.json", ".obsolete"})
        EXPECT_EQ(Folder::parse(name), std::nullopt) << name;
}

TEST(EditorExtensionsRule, OffersOlderCopiesOfExtensionsInUse) {
    TempDir home("home");
    // Only 1.2.3 ends up offered. 1.4.0 and both 1.10.0 folders are in use, the last two names
    // don't parse, and "other.tool" stays because no copy of it is in use and nothing marks it.
    makeExtensions(home.path(), {"pub.ext-1.2.3", "pub.ext-1.4.0", "pub.ext-1.10.0-darwin-arm64", "pub.ext-1.10.0",
                                 "other.tool-0.1.0", "pub.ext", "pub.ext-1.2"});
    // Listed in mixed case by the main registry; a second copy listed by a profile only.
    writeText(codeExtensions(home.path()) / "extensions.json",
              "[" + relative("PUB.EXT-1.4.0") + "," + relative("pub.ext-1.10.0-darwin-arm64") + "]");
    // This entry alone makes the plain 1.10.0 folder count as in use, which is why that version
    // appears twice in the text below.
    writeText(home / "Library/Application Support/Code/User/profiles/p1/extensions.json",
              R"([{"location":"file:///Users/ann/.vscode/extensions/pub.ext-1.10.0"}])");
    // A profile without a registry of its own is normal and must not cause a warning.
    makeFolder(home / "Library/Application Support/Code/User/profiles/empty");

    const RuleOutput output = scanCode(home.path());
    EXPECT_TRUE(output.warnings.empty());
    ASSERT_EQ(titles(output), std::vector<std::string>{"pub.ext 1.2.3 · VS Code"});
    const CleanupItem& item = output.items[0];
    const fs::path url = codeExtensions(home.path()) / "pub.ext-1.2.3/";
    EXPECT_EQ(item.id, "editor.extensions:" + (codeExtensions(home.path()) / "pub.ext-1.2.3").string());
    EXPECT_EQ(item.url, url);
    EXPECT_EQ(item.location, ruleContext(home.path()).policy.display(url));
    EXPECT_EQ(item.ruleID, "editor.extensions");
    EXPECT_EQ(item.ecosystem, Ecosystem::editors);
    EXPECT_EQ(item.tier, Tier::safe);
    EXPECT_EQ(item.action, CleanupAction::moveToTrash());
    // Versions sorted as plain text; the same version in two folders is named twice.
    EXPECT_EQ(item.whatYouLose,
              "A copy of this extension that no VS Code profile uses; VS Code uses version 1.10.0, 1.10.0, 1.4.0.");
    EXPECT_EQ(item.howItComesBack, "VS Code downloads it again if you install this version (needs network).");
    // The name to wait for, "Code", differs from the display name "VS Code".
    EXPECT_EQ(item.waitsFor, std::vector<std::string>{"Code"});
    EXPECT_EQ(item.comeback, Comeback::nothing);
    EXPECT_EQ(item.size, std::nullopt);
    EXPECT_EQ(item.recommended, std::nullopt);
}

TEST(EditorExtensionsRule, OffersUnusedFoldersOnlyWhenMarkedForRemoval) {
    TempDir home("home");
    makeExtensions(home.path(), {"gone.ext-2.0.0", "kept.ext-1.0.0", "listed.ext-1.0.0"});
    makeFile(codeExtensions(home.path()) / "file.ext-1.0.0", 5);  // a file named like an extension
    // Points to a real extension folder, so only being a link can keep it from being offered.
    makeSymlink(codeExtensions(home.path()) / "gone.ext-2.0.0", codeExtensions(home.path()) / "link.ext-1.0.0");
    writeText(codeExtensions(home.path()) / "extensions.json", "[]");
    // Marks match folders whatever the case. "kept.ext" is left out on purpose: being unused isn't
    // enough to be offered.
    writeText(codeExtensions(home.path()) / ".obsolete",
              R"({"GONE.EXT-2.0.0":true,"listed.ext-1.0.0":true,"file.ext-1.0.0":true,"link.ext-1.0.0":true})");

    // Nothing is in use, so nothing is an older copy; only the marked folder goes.
    RuleOutput output = scanCode(home.path());
    ASSERT_EQ(titles(output), (std::vector<std::string>{"gone.ext 2.0.0 · VS Code", "listed.ext 1.0.0 · VS Code"}));
    EXPECT_EQ(output.items[0].whatYouLose,
              "An extension VS Code marked for removal (uninstalled or replaced) but hasn't deleted yet.");

    // A folder in use is never offered, even when marked.
    writeText(codeExtensions(home.path()) / "extensions.json", "[" + relative("listed.ext-1.0.0") + "]");
    EXPECT_EQ(titles(scanCode(home.path())), std::vector<std::string>{"gone.ext 2.0.0 · VS Code"});

    // A malformed marker file counts as empty.
    for (const char* obsolete : {"not json", R"(["gone.ext-2.0.0"])"}) {
        writeText(codeExtensions(home.path()) / ".obsolete", obsolete);
        EXPECT_TRUE(scanCode(home.path()).items.empty()) << obsolete;
    }
    // So does a FIFO or an endless device in its place, read without waiting.
    fs::remove(codeExtensions(home.path()) / ".obsolete");
    // A plain open of a FIFO for reading waits for a writer, and none ever comes here, so a
    // careless read would hang the test.
    ASSERT_EQ(::mkfifo((codeExtensions(home.path()) / ".obsolete").c_str(), 0600), 0);
    EXPECT_TRUE(scanCode(home.path()).items.empty());
    // The FIFO has to go first, because a link can't be created over an existing name.
    fs::remove(codeExtensions(home.path()) / ".obsolete");
    makeSymlink("/dev/zero", codeExtensions(home.path()) / ".obsolete");
    EXPECT_TRUE(scanCode(home.path()).items.empty());
}

TEST(EditorExtensionsRule, AnUnreadableRegistrySilencesOnlyThatEditor) {
    TempDir home("home");
    makeExtensions(home.path(), {"pub.ext-1.0.0", "pub.ext-2.0.0"});
    writeText(codeExtensions(home.path()) / "extensions.json", "[" + relative("pub.ext-2.0.0") + "]");
    makeFile(home / ".cursor/extensions/pub.ext-1.0.0/package.json", 10);
    makeFile(home / ".cursor/extensions/pub.ext-2.0.0/package.json", 10);
    writeText(home / ".cursor/extensions/extensions.json", "[" + relative("pub.ext-2.0.0") + "]");
    // The second entry names no folder, so this profile's registry is unreadable. That silences VS
    // Code altogether, although its main registry is fine and pub.ext-1.0.0 would otherwise be an
    // older copy.
    writeText(home / "Library/Application Support/Code/User/profiles/p1/extensions.json",
              R"([{"relativeLocation":"pub.ext-2.0.0"},{"location":{"scheme":"file"}}])");

    // Built without arguments, the rule covers Cursor as well as VS Code. Cursor has the same two
    // folders but a readable registry, so its old copy is still offered.
    const RuleOutput output = EditorExtensionsRule().candidates(ruleContext(home.path()));
    EXPECT_EQ(output.warnings, std::vector<std::string>{kWarning});
    ASSERT_EQ(titles(output), std::vector<std::string>{"pub.ext 1.0.0 · Cursor"});
    EXPECT_EQ(output.items[0].waitsFor, std::vector<std::string>{"Cursor"});
}

TEST(EditorExtensionsRule, MissingPiecesGiveNothingAndNoWarning) {
    TempDir home("home");
    EXPECT_TRUE(scanCode(home.path()).items.empty());  // no extensions folder

    makeExtensions(home.path(), {"pub.ext-1.0.0", "pub.ext-2.0.0"});
    // Even a marked folder isn't offered while the main registry is missing, since nothing then
    // tells what is in use.
    writeText(codeExtensions(home.path()) / ".obsolete", R"({"pub.ext-1.0.0":true})");
    RuleOutput output = scanCode(home.path());  // no main registry
    EXPECT_TRUE(output.items.empty());
    EXPECT_TRUE(output.warnings.empty());

    makeFolder(codeExtensions(home.path()) / "extensions.json");  // not a regular file
    EXPECT_TRUE(scanCode(home.path()).items.empty());
    // Removes the empty folder so that a regular file can take its name.
    fs::remove(codeExtensions(home.path()) / "extensions.json");

    // An extensions folder that is itself a link is not looked at.
    writeText(codeExtensions(home.path()) / "extensions.json", "[]");
    // Proves that this setup does offer an item, so the empty result after the move can come only
    // from the link.
    ASSERT_EQ(scanCode(home.path()).items.size(), 1u);
    fs::rename(codeExtensions(home.path()), home / "elsewhere");
    makeSymlink(home / "elsewhere", codeExtensions(home.path()));
    EXPECT_TRUE(scanCode(home.path()).items.empty());
}

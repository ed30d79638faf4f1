#include "core/git/git_index.h"

#include "tests/git/git_sandbox.h"
#include "tests/support/git_index_bytes.h"

#include <gtest/gtest.h>

namespace tesset {
namespace {

using testing::GitSandbox;
using testing::writeText;

std::string bigEndian(uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// An entry's fixed part: zero stat data but for the size, a regular file, a zero object name.
std::string fixedPart(uint16_t flags, uint32_t size = 0) {
    return std::string(36, '\0').replace(24, 4, bigEndian(0100644, 4)) + bigEndian(size, 4) + std::string(20, '\0') +
           bigEndian(flags, 2);
}

uint16_t nameLength(size_t length) { return static_cast<uint16_t>(std::min<size_t>(length, 0xfff)); }

// A version 2 entry padded as git pads it; `flags` defaults to the name's length.
std::string entry(const std::string& path, std::optional<uint16_t> flags = std::nullopt) {
    std::string out = fixedPart(flags.value_or(nameLength(path.size()))) + path;
    return out + std::string(8 - out.size() % 8, '\0');
}

// A version 4 entry: drop `strip` bytes of the previous path, then add `suffix`; the whole path is `length` long.
std::string entry4(size_t strip, const std::string& suffix, size_t length) {
    std::string varint(1, static_cast<char>(strip & 127));
    for (strip >>= 7; strip; strip >>= 7) varint.insert(0, 1, static_cast<char>(128 | ((strip - 1) & 127)));
    return fixedPart(nameLength(length)) + varint + suffix + '\0';
}

std::string index(uint32_t version, uint32_t count, const std::string& entries) {
    return testing::withIndexChecksum("DIRC" + bigEndian(version, 4) + bigEndian(count, 4) + entries);
}

// What git writes in each version for a small tree with a gitlink and a path added with --intent-to-add
// (an extended flag) is read as ls-files lists it.
TEST(GitIndex, ReadsWhatGitWrites) {
    GitSandbox box("index");
    const auto repo = box.repo("r");
    writeText(repo / "src/lib/util.c", "util\n");
    writeText(repo / "src/main.c", "int main;\n");
    box.git(repo, {"add", "src"});
    box.git(repo, {"commit", "-q", "-m", "src"});
    box.git(repo, {"update-index", "--add", "--cacheinfo", "160000," + Text::trimmed(box.git(repo, {"rev-parse", "HEAD"})) + ",vendor/module"});
    for (const std::string version : {"2", "3", "4"}) {
        SCOPED_TRACE("version " + version);
        if (version == "3") {
            writeText(repo / "notes.txt", "n\n");
            box.git(repo, {"add", "-N", "notes.txt"});
        }
        box.git(repo, {"update-index", "--index-version", version});
        const auto read = GitIndex::parse(testing::readText(repo / ".git/index"));
        ASSERT_TRUE(read);
        const std::string listed = box.git(repo, {"ls-files", "-z"});
        std::vector<std::string> expected;
        for (size_t at = 0; at < listed.size(); at = listed.find('\0', at) + 1) expected.push_back(listed.substr(at, listed.find('\0', at) - at));
        EXPECT_EQ(read->paths, expected);
        EXPECT_EQ(read->submodules, std::vector<std::string>{"vendor/module"});
        ASSERT_EQ(read->stamps.size(), expected.size());
        EXPECT_EQ(read->stamps[std::find(expected.begin(), expected.end(), "src/main.c") - expected.begin()].size, 10u);
    }
}

// Bytes that can't be read with certainty give nothing, reading nothing past their end and holding
// no more than the file's worth.
TEST(GitIndex, RefusesWhatItCantReadWithCertainty) {
    const std::string one = entry("a");
    const std::string longPath(1 << 20, 'p');
    std::string repeated = entry4(0, longPath, longPath.size());
    for (int i = 0; i < 300; ++i) repeated += entry4(1, std::string(1, static_cast<char>('a' + i % 26)), longPath.size());
    struct Case {
        std::string name;
        std::string bytes;
    };
    const std::vector<Case> cases{
        {"a wrong checksum", [&] { auto b = index(2, 1, one); b.back() ^= 1; return b; }()},
        {"more entries than bytes", index(2, 0xffffffff, one)},
        {"a name without its end", index(2, 1, fixedPart(3) + "abc")},
        {"a name longer than its flags say", index(2, 1, entry("abcde", 3))},
        {"a name shorter than its flags say", index(2, 1, entry("ab", 5))},
        {"extended flags in version 2", index(2, 1, entry("a", 0x4001))},
        {"a strip longer than the previous path", index(4, 2, entry4(0, "ab", 2) + entry4(3, "c", 1))},
        {"a strip that never ends", index(4, 1, fixedPart(1) + std::string(10, '\xff'))},
        {"an extension past the end", index(2, 1, one + "TREE" + bigEndian(1000, 4) + "x")},
        {"an extension header cut short", index(2, 1, one + "TRE")},
        {"a required extension", index(2, 1, one + "link" + bigEndian(0, 4))},
        {"paths that expand past the limit", index(4, 301, repeated)},
    };
    for (const Case& c : cases) EXPECT_FALSE(GitIndex::parse(c.bytes).has_value()) << c.name;
    // The same shapes, sound, are read.
    EXPECT_TRUE(GitIndex::parse(index(2, 1, one + "TREE" + bigEndian(1, 4) + "x")));
    EXPECT_TRUE(GitIndex::parse(index(4, 2, entry4(0, "ab", 2) + entry4(2, "c", 1))));
    const auto kept = GitIndex::parse(index(4, 3, entry4(0, longPath, longPath.size()) + entry4(1, "a", longPath.size()) + entry4(0, "b", longPath.size() + 1)));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->paths.back(), longPath.substr(0, longPath.size() - 1) + "ab");
}

}  // namespace
}  // namespace tesset

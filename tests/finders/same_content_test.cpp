/*
 * Checks that hashing several open files together gives each the SHA-256 its bytes have alone. The
 * files are nearly alike and go in as one list of descriptors, with some that can't be read among
 * them, and answers are matched to files by position. The same descriptors then go through a
 * cancelled run, so they are closed only at the end.
 */
#include "core/finders/same_content.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/file_hasher.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace tesset;
using namespace tesset::testing;

namespace {

// Bytes that differ from chunk to chunk, with the byte at `mark` flipped.
std::string content(size_t size, size_t mark = SIZE_MAX) {
    std::string bytes(size, '\0');
    // The first term alone repeats every 256 bytes, which would make chunks of a multiple of 256
    // equal; i / 4099 shifts the pattern as it goes.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    if (mark < size) bytes[mark] ^= 1;
    return bytes;
}

}  // namespace

TEST(SameContent, CopiesShareTheLeadsHashAndPartedFilesAreComparedAgain) {
    TempDir dir;
    const size_t chunk = FileHasher::readBytes();
    const size_t size = 3 * chunk + 5;
    // b parts from a at the second byte of the third chunk, c only at the last byte of the 5-byte
    // tail: same size, same first two chunks.
    const std::string a = content(size), b = content(size, 2 * chunk + 1), c = content(size, size - 1);
    struct Case {
        const char* name;
        std::string bytes;
        int flags;  // write-only: can't be read
        std::optional<std::string> hash;
    };
    const std::vector<Case> cases{
        {"unreadable lead", a, O_WRONLY, std::nullopt},
        {"a", a, O_RDONLY, FileHasher::sha256Data(a)},
        {"b", b, O_RDONLY, FileHasher::sha256Data(b)},
        {"a copy", a, O_RDONLY, FileHasher::sha256Data(a)},
        {"c", c, O_RDONLY, FileHasher::sha256Data(c)},
        {"b copy", b, O_RDONLY, FileHasher::sha256Data(b)},
        {"unreadable", a, O_WRONLY, std::nullopt},
        {"longer", a + "x", O_RDONLY, FileHasher::sha256Data(a + "x")},
    };
    std::vector<int> files;
    for (const Case& one : cases) {
        writeText(dir / one.name, one.bytes);
        files.push_back(::open((dir / one.name).c_str(), one.flags | O_CLOEXEC));
        ASSERT_GE(files.back(), 0) << one.name;
    }
    const auto found = SameContent::hashes(files, nullptr);
    ASSERT_EQ(found.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(found[i], cases[i].hash) << cases[i].name;

    CancelFlag cancel;
    cancel.cancel();
    for (const auto& hash : SameContent::hashes(files, &cancel)) EXPECT_FALSE(hash);
    EXPECT_TRUE(SameContent::hashes({}, nullptr).empty());
    for (const int fd : files) ::close(fd);
}

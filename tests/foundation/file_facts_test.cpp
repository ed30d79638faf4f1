/*
 * Exercises listing, file facts, hashing, cancelling and the cloud download switch, mostly on real
 * files in a temporary folder. Digests are checked against known values or against the same bytes
 * hashed in memory, so the file reader and the in-memory path confirm each other. Cases that rest
 * on permission bits go through runAsNobody, because root ignores those bits, and hand their
 * outcome back as an int for the test to compare.
 */
#include "core/foundation/cancel_flag.h"
#include "core/foundation/file_facts.h"
#include "core/foundation/file_hasher.h"
#include "core/foundation/file_system.h"
#include "core/foundation/no_cloud_downloads.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;

TEST(FileSystem, ListsEntriesInByteOrderAndEmptyOnFailure) {
    TempDir dir;
    for (const char* name : {"b", "B", ".hidden", "\xC3\xA9t\xC3\xA9", "a"}) writeText(dir / name, "x");
    makeFolder(dir / "sub" / "deeper");
    // Names compare as raw bytes: the dot (0x2E) comes before B (0x42), B before a (0x61), and the
    // accented name, which starts with 0xC3, comes last.
    const std::vector<std::string> expected{".hidden", "B", "a", "b", "sub", "\xC3\xA9t\xC3\xA9"};
    EXPECT_EQ(FileSystem::childNames(dir.path()), expected);
    const auto urls = FileSystem::children(dir.path());
    ASSERT_EQ(urls.size(), expected.size());
    EXPECT_EQ(urls[1], dir / "B");

    // A plain file and a missing path both give an empty list, so a caller can't tell failure from
    // an empty folder by the result.
    EXPECT_TRUE(FileSystem::childNames(dir / "a").empty());
    EXPECT_TRUE(FileSystem::children(dir / "missing").empty());
    ::chmod((dir / "sub").c_str(), 0);
    // The folder holds "deeper", so an empty list here can only mean that it couldn't be read.
    EXPECT_EQ(runAsNobody([&] { return FileSystem::childNames(dir / "sub").empty() ? 0 : 1; }), 0);
}

TEST(FileSystem, StatusDoesNotFollowLinks) {
    TempDir dir;
    writeText(dir / "file", "x");
    makeSymlink(dir / "file", dir / "link");
    const auto st = FileSystem::status(dir / "link");
    ASSERT_TRUE(st);
    EXPECT_TRUE(S_ISLNK(st->st_mode));
    EXPECT_FALSE(FileSystem::status(dir / "missing"));
}

TEST(FileFacts, RegularFilesOnly) {
    TempDir dir;
    makeFile(dir / "file", 1234);
    // The quarter second shows that the fraction survives; 0.25 is exact in binary, so the double
    // can hold 1700000000.25 without rounding.
    struct timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "file").c_str(), times, 0), 0);
    makeSymlink(dir / "file", dir / "link");
    makeFolder(dir / "folder");

    const auto facts = FileFacts::of(dir / "file");
    ASSERT_TRUE(facts);
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "file").c_str(), &st), 0);
    EXPECT_EQ(facts->url, dir / "file");
    EXPECT_EQ(facts->size, 1234);
    EXPECT_EQ(facts->inode, st.st_ino);
    EXPECT_EQ(facts->device, static_cast<int32_t>(st.st_dev));
    EXPECT_DOUBLE_EQ(facts->modified, 1700000000.25);
    ASSERT_TRUE(facts->added);
    // The added date matches the inode's change time in whole seconds. utimensat can't set that
    // time to a chosen value, so the expected one is read back with lstat.
    EXPECT_EQ(IsoDate::toUnix(*facts->added), st.st_ctim.tv_sec);
    EXPECT_FALSE(facts->isDataless);

    EXPECT_FALSE(FileFacts::of(dir / "link"));
    EXPECT_FALSE(FileFacts::of(dir / "folder"));
    EXPECT_FALSE(FileFacts::of(dir / "missing"));
}

TEST(FileHasher, DigestsOfFilesAndBytes) {
    EXPECT_EQ(FileHasher::sha256Data("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    TempDir dir;
    writeText(dir / "empty", "");
    EXPECT_EQ(FileHasher::sha256(dir / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Several chunks, the last one short.
    makeFile(dir / "big", (5 << 20) / 2 + 17);
    EXPECT_EQ(FileHasher::sha256(dir / "big"), FileHasher::sha256Data(readText(dir / "big")));
    // A file that ends on a chunk's edge, or just beside it, is read to its end and no further.
    const size_t chunk = FileHasher::readBytes();
    for (const size_t size : {chunk - 1, chunk, chunk + 1, 2 * chunk}) {
        makeFile(dir / "edge", static_cast<int64_t>(size));
        EXPECT_EQ(FileHasher::sha256(dir / "edge"), FileHasher::sha256Data(readText(dir / "edge"))) << size;
    }
    CancelFlag notCancelled;
    EXPECT_EQ(FileHasher::sha256(dir / "big", &notCancelled), FileHasher::sha256Data(readText(dir / "big")));
    // The raw digest, made on the same per-thread context between the others, reads the same.
    const auto raw = FileHasher::sha256Digest("abc");
    ASSERT_TRUE(raw);
    EXPECT_EQ(FileHasher::hexText(*raw), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(FileHasher::sha256(dir / "empty"), FileHasher::hexText(*FileHasher::sha256Digest("")));
}

TEST(FileHasher, NoDigestUnlessTheWholeFileWasRead) {
    TempDir dir;
    makeFile(dir / "file", 3 << 20);
    CancelFlag cancelled;
    cancelled.cancel();
    // The file is readable and the flag was set before the call, so cancelling alone explains the
    // missing digest.
    EXPECT_FALSE(FileHasher::sha256(dir / "file", &cancelled));

    makeFile(dir / "secret", 100);
    ::chmod((dir / "secret").c_str(), 0);
    EXPECT_EQ(runAsNobody([&] { return FileHasher::sha256(dir / "secret") ? 1 : 0; }), 0);

    makeFolder(dir / "folder");
    // Opening a FIFO for reading normally waits for a writer, and there is none here.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    EXPECT_FALSE(FileHasher::sha256(dir / "folder"));
    EXPECT_FALSE(FileHasher::sha256(dir / "fifo"));  // neither hangs nor hashes "nothing"
    EXPECT_FALSE(FileHasher::sha256(dir / "missing"));
}

namespace {

// `size` bytes in which no two 8-byte words are alike: a chunk hashed twice, skipped or out of
// turn changes the digest.
std::string countingBytes(size_t size) {
    std::string bytes(size, '\0');
    // Each full word holds its own index, so bytes 16 to 23 hold 2. A size that isn't a multiple
    // of 8 leaves its last bytes zero: for 20 bytes, words 0 and 1 are written and four zeros
    // remain.
    for (size_t at = 0; at + 8 <= size; at += 8) {
        const uint64_t word = at / 8;
        std::memcpy(bytes.data() + at, &word, sizeof word);
    }
    return bytes;
}

}  // namespace

TEST(FileHasher, LongFilesAreReadAheadInTurnAndToTheirEnd) {
    TempDir dir;
    const size_t chunk = FileHasher::readBytes();
    // Long enough to be read on a second thread, ending on and beside a chunk's edge.
    for (const size_t size : {16 * chunk, 16 * chunk + 1, 21 * chunk - 1, 40 * chunk + 7}) {
        const std::string bytes = countingBytes(size);
        writeText(dir / "long", bytes);
        EXPECT_EQ(FileHasher::sha256(dir / "long"), FileHasher::sha256Data(bytes)) << size;
    }
    // A read that fails (a descriptor open for writing only) gives no digest, short file or long.
    for (const size_t size : {size_t{100}, 40 * chunk}) {
        writeText(dir / "long", countingBytes(size));
        // Opening works and the first read fails, which tests the read error itself and not a
        // failure to open.
        const int fd = ::open((dir / "long").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(FileHasher::sha256Open(fd)) << size;
        ::close(fd);
    }
    // A file cut short while it is hashed gives the digest of what could be read, no less than the
    // part kept (reads end on a page), or no digest.
    const std::string bytes = countingBytes(24 * chunk);
    const size_t kept = 16 * chunk;
    // Accepts no digest, or the digest of a prefix whose length goes up from the kept part in
    // steps of 4096 bytes. If the cut comes before the hashing starts, the first length tried
    // already matches. A digest of bytes out of turn matches none of them.
    const auto readPrefix = [&](const std::optional<std::string>& digest) {
        if (!digest) return true;
        for (size_t length = kept; length <= bytes.size(); length += 4096)
            if (*digest == FileHasher::sha256Data(std::string_view(bytes).substr(0, length))) return true;
        return false;
    };
    // The cut may land before, during or after the hashing, and each outcome has to pass, so the
    // race is run several times.
    for (int round = 0; round < 3; ++round) {
        // The previous round left the file short, so it is written in full again.
        writeText(dir / "shrinking", bytes);
        std::thread cut([&] { ASSERT_EQ(::truncate((dir / "shrinking").c_str(), static_cast<off_t>(kept)), 0); });
        const auto digest = FileHasher::sha256(dir / "shrinking");
        // A std::thread that is destroyed while still joinable ends the program, so the join must
        // come before the round closes.
        cut.join();
        EXPECT_TRUE(readPrefix(digest)) << round;
    }
}

TEST(CancelFlag, StaysCancelledForEveryThread) {
    CancelFlag flag;
    EXPECT_FALSE(flag.isCancelled());
    flag.cancel();
    flag.cancel();
    bool seen = false;
    // Joining at once makes the other thread's write to seen visible here without a data race.
    std::thread([&] { seen = flag.isCancelled(); }).join();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(flag.isCancelled());
}

TEST(NoCloudDownloads, OffFromFirstEntryToLastExit) {
    EXPECT_FALSE(NoCloudDownloads::isOff());
    const int result = NoCloudDownloads::during([] {
        NoCloudDownloads::during([] { EXPECT_TRUE(NoCloudDownloads::isOff()); });
        // The inner call has ended and the outer one hasn't, so a simple flag cleared on every
        // exit would fail here.
        EXPECT_TRUE(NoCloudDownloads::isOff());
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(NoCloudDownloads::isOff());
    // Leaving by an exception has to undo the entry too, which the next line checks. The lambda
    // only throws, so its int return type is spelled out.
    EXPECT_THROW(NoCloudDownloads::during([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_FALSE(NoCloudDownloads::isOff());
}

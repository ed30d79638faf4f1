/*
 * Gives tests a scratch folder on /dev/shm and tells whether it lies on another device than a
 * given path, so that a test needing two file systems can skip itself when there is only one.
 */
#pragma once

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tesset::testing {

inline struct stat statOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A folder on /dev/shm, another file system than the build tree here.
struct OtherDevice {
    std::filesystem::path path;
    OtherDevice() {
        std::string name = "/dev/shm/tesset-other-XXXXXX";
        // mkdtemp writes the final name into the string's own buffer. When it fails, path stays
        // empty, which usable and the destructor check for.
        if (::mkdtemp(name.data())) path = name;
    }
    ~OtherDevice() {
        if (!path.empty()) removeTree(path);
    }
    OtherDevice(const OtherDevice&) = delete;
    OtherDevice& operator=(const OtherDevice&) = delete;
    bool usable(const std::filesystem::path& than) const {
        return !path.empty() && statOf(path).st_dev != statOf(than).st_dev;
    }
};

}  // namespace tesset::testing

// Pictures as a download folder holds them (JPEG, PNG, WebP, HEIF): the header and a 64-pixel
// thumbnail, through the file the image source opens. Outside libFuzzer's sanitizer build, each
// input must also stay within the decode budget, read from the process's resident peak.
#include "platform/image_source.h"
#include "tests/support/memory_peak.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// One file per process, written afresh for each input.
const std::filesystem::path& inputFile() {
    static const std::filesystem::path file = [] {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/tesset-image-fuzz-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) std::abort();
        ::close(fd);
        return std::filesystem::path(pattern);
    }();
    static const bool removedAtExit = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove(inputFile(), ignored);
    }) == 0;
    (void)removedAtExit;
    return file;
}

// What one decode may add to the resident peak: the budget, and room for the program's own.
constexpr int64_t largestGrowth = tesset::platform::ImageSource::decodeBudgetBytes + (int64_t{64} << 20);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tesset;
    const auto& path = inputFile();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) std::abort();

    const bool measured = !testing::underAddressSanitizer() && testing::resetPeakResident();
    const auto before = measured ? testing::residentBytes() : std::nullopt;
    (void)platform::ImageSource::header(path);
    (void)platform::ImageSource::thumbnail(path, 64);
    if (before) {
        const auto peak = testing::peakResidentBytes();
        if (peak && *peak - *before > largestGrowth) {
            std::fprintf(stderr, "image: one picture took %lld MiB, past the decode budget\n",
                         static_cast<long long>((*peak - *before) >> 20));
            std::abort();
        }
    }
    return 0;
}

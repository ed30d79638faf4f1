#pragma once
#include "platform/image_source.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

// The JPEG and PNG decoders behind ImageSource, which read from an open file, and the limit and
// pixel helpers every format's decoder shares.
namespace tesset::platform::detail {

// Larger pictures are not decoded: reading their pixels, even into a thumbnail, takes too long.
constexpr int64_t largestPixels = int64_t{1} << 30;

// The decode budget (ImageSource::decodeBudgetBytes), shared by every decode in the process. A
// decode takes what its decoder will allocate before it allocates: it waits its turn while others
// hold the rest; a picture that alone needs more than the whole is refused (false). These are
// plain calls so that decoders which leave by longjmp can hold a share.
bool takeDecodeBytes(int64_t bytes);
void returnDecodeBytes(int64_t bytes);

// A worker process decoding for another asks that process's budget instead: these then stand for
// the two calls above (past the check against the whole budget). Set once, before any decode.
struct DecodeBudgetHooks {
    bool (*take)(int64_t bytes);
    void (*give)(int64_t bytes);
};
void setDecodeBudgetHooks(DecodeBudgetHooks hooks);

// The processor time of this thread, in seconds.
double threadProcessorSeconds();

// The processor time a decode of `pixels` may take on this thread: well past what an honest
// picture of that size takes, so a picture whose work outgrows its size is refused within seconds.
double decodeDeadline(int64_t pixels);

// A share of the budget held for as long as this lives.
class DecodeShare {
public:
    // Empty when the picture needs more than the whole budget.
    static std::optional<DecodeShare> take(int64_t bytes) {
        if (!takeDecodeBytes(bytes)) return std::nullopt;
        return DecodeShare(bytes);
    }
    // Holds a share taken with takeDecodeBytes.
    static DecodeShare adopt(int64_t bytes) { return DecodeShare(bytes); }
    DecodeShare(DecodeShare&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
    DecodeShare& operator=(DecodeShare&&) = delete;
    ~DecodeShare() { returnDecodeBytes(bytes_); }

private:
    explicit DecodeShare(int64_t bytes) : bytes_(bytes) {}
    int64_t bytes_;
};

// The size of a thumbnail whose longer side is at most `maxPixel`.
inline std::pair<int, int> fitted(int64_t width, int64_t height, int maxPixel) {
    const int64_t longer = std::max(width, height);
    if (longer <= maxPixel) return {static_cast<int>(width), static_cast<int>(height)};
    const double scale = static_cast<double>(maxPixel) / static_cast<double>(longer);
    return {std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * scale))),
            std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * scale)))};
}

inline uint8_t greyOnWhite(unsigned r, unsigned g, unsigned b, unsigned a) {
    const unsigned luma = (299 * r + 587 * g + 114 * b + 500) / 1000;
    return static_cast<uint8_t>((luma * a + 255 * (255 - a) + 127) / 255);
}

struct JpegRead {
    int ok;
    int64_t reserved;  // budget bytes held for the pixels, returned by the caller
    int64_t width;
    int64_t height;
    int orientation;
    int outWidth;
    int outHeight;
    unsigned char* pixels;  // malloc'd, outWidth × outHeight grey
};

struct PngRead {
    int ok;
    int64_t reserved;  // budget bytes held for the buffers, returned by the caller
    int64_t width;
    int64_t height;
    int thumbWidth;
    int thumbHeight;
    uint64_t* sums;      // malloc'd, thumbWidth × thumbHeight
    uint32_t* counts;    // malloc'd
    unsigned char* row;  // malloc'd, one RGBA row
    uint32_t* cellOfColumn;  // malloc'd, the thumbnail column of each picture column
};

// With `maxPixel` 0 these read the header only.
void readJpeg(FILE* file, int maxPixel, JpegRead* out);
void readPng(FILE* file, int maxPixel, PngRead* out);

// Thumbnails as ImageSource::thumbnail gives them.
std::optional<GreyImage> jpegThumbnail(FILE* file, int maxPixel);
std::optional<GreyImage> pngThumbnail(FILE* file, int maxPixel);

}  // namespace tesset::platform::detail

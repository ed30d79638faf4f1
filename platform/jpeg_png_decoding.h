#pragma once
#include "platform/image_source.h"
#include "platform/image_source_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

// The JPEG and PNG decoders behind ImageSource, which read from an open file, and the limit and
// pixel helpers every format's decoder shares (the budget in image_source_budget.h).
namespace tesset::platform::detail {

// Larger pictures are not decoded: reading their pixels, even into a thumbnail, takes too long.
constexpr int64_t largestPixels = int64_t{1} << 30;

// The size of a thumbnail whose longer side is at most `maxPixel`.
inline std::pair<int, int> fitted(int64_t width, int64_t height, int maxPixel) {
    const int64_t longer = std::max(width, height);
    if (longer <= maxPixel) return {static_cast<int>(width), static_cast<int>(height)};
    const double scale = static_cast<double>(maxPixel) / static_cast<double>(longer);
    return {std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * scale))),
            std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * scale)))};
}

// The size of an open regular file; absent when it is empty or can't be read.
std::optional<int64_t> fileSize(FILE* file);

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

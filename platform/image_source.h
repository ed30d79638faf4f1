#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace tesset::platform {

// An 8-bit grey picture, rows top to bottom; transparent parts are composed on white.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width × height
};

// What a picture's header says, before any decoding.
struct ImageHeader {
    int64_t width = 0;   // as stored
    int64_t height = 0;
    int orientation = 1;  // EXIF orientation 1...8; 5 and above turn the picture a quarter
};

// Photos read the way the system's image source would: size and orientation from the header, then
// a small thumbnail decoded at reduced scale (JPEG through libjpeg's DCT scaling, PNG rows streamed
// into the thumbnail, WebP scaled while decoding, HEIF from its embedded thumbnail when present).
// The format comes from the file's first bytes; TIFF, GIF, BMP and raw formats are not read here.
// Corrupt or truncated files give nothing; they never crash. Memory is bounded by the decode budget
// and time by a deadline that grows with the picture's size. These decode in the calling process:
// pictures from the user's folders go through ImageSourceWorker, which runs them in a worker process.
namespace ImageSource {

// The memory every picture decode in the process shares: a decode waits its turn for what its
// decoder will allocate, and a picture needing more than this alone can't be read. It holds an
// honest 50-megapixel picture of any kind (a lossy WebP with alpha takes 6 bytes a pixel).
constexpr int64_t decodeBudgetBytes = int64_t{320} << 20;
// The most pixels a decoder that can't scale while decoding (a video frame) is let decode: at up to
// 4 bytes a pixel they fit the budget. Honest pictures of 50 megapixels stay below it.
constexpr int64_t largestWholePixels = decodeBudgetBytes / 4;
// The processor time one picture or video frame may take, whatever its decoder.
constexpr int pictureProcessorSeconds = 8;

// The header, or absent when the file isn't a picture this can read.
std::optional<ImageHeader> header(const std::filesystem::path& path);
// A thumbnail whose longer side is at most `maxPixel`, turned by its orientation; absent when
// the picture can't be decoded.
std::optional<GreyImage> thumbnail(const std::filesystem::path& path, int maxPixel);
// The same, of a regular file opened for reading; the descriptor stays the caller's.
std::optional<ImageHeader> header(int fd);
std::optional<GreyImage> thumbnail(int fd, int maxPixel);
// Both from one reading of the file: the thumbnail once the header declares at least
// `minimumPixels`. A HEIF file is opened once for both.
struct Reading {
    std::optional<ImageHeader> header;
    std::optional<GreyImage> thumbnail;
};
Reading read(int fd, int maxPixel, int64_t minimumPixels);

}  // namespace ImageSource

// Scales a grey picture into `width` × `height` by averaging the area each target pixel covers.
GreyImage scaledGrey(const GreyImage& image, int width, int height);

}  // namespace tesset::platform

#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tesset::testing {

// Grey level (0...255) of a picture at x, y for a picture of the given size.
using Pattern = std::function<uint8_t(int x, int y, int width, int height)>;

// A smooth picture that survives resizing; `seed` changes its shape.
Pattern wavePattern(int seed);

// Fills one RGB row (width × 3 bytes) of a picture.
using RowFiller = std::function<void(int y, unsigned char* rgb)>;

// Writes a JPEG (3-channel) row by row; an EXIF orientation tag is added when `orientation` is given.
void writeJpegRows(const std::filesystem::path& path, int width, int height, const RowFiller& fill, int quality = 90,
                   int orientation = 0);
// Writes a grey JPEG (3-channel) of the pattern.
void writeJpeg(const std::filesystem::path& path, int width, int height, const Pattern& pattern, int quality = 90,
               int orientation = 0);
// Writes an 8-bit RGB PNG of the pattern, in Adam7's seven passes when `interlaced`.
void writePng(const std::filesystem::path& path, int width, int height, const Pattern& pattern,
              bool interlaced = false);

}  // namespace tesset::testing

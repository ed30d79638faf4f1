#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

// Pictures built to be costly, written byte by byte (or with the real encoders) at test time.
namespace tesset::testing {

void bigEndian(std::string& to, uint64_t value, int bytes);

// A progressive, arithmetic-coded JPEG of `components` side × side components in under 100 bytes
// a scan: each of its `scans` DC scans, no data, fills every coefficient with zeros again.
std::string progressiveJpeg(int side, int components, int scans = 1);
// The same whose DC scans each refine the last by a bit (13 of them after the first), so none
// repeats another.
std::string refiningJpeg(int side, int components);
// `jpeg` with comments of `bytes` in all after its start: bytes its decoder reads.
std::string withComment(const std::string& jpeg, size_t bytes);
// A progressive, Huffman-coded grey JPEG of side × side whose one DC scan takes a bit a block.
std::string progressiveHuffmanJpeg(int side);

std::string pngChunk(const std::string& type, const std::string& data);
// A one-bit white PNG of side × side (in Adam7's passes when `interlaced`), followed by `padding`
// bytes after its end.
std::string flatPng(uint32_t side, bool interlaced, size_t padding = 0);

// A lossless WebP of one colour, width × height, in a few dozen bytes.
std::string losslessWebp(int width, int height);
// A lossless WebP of 1024 × 1024 whose entropy image names 65,536 prefix-code groups.
std::string losslessWebpOfManyGroups();
// A lossy WebP of side × side with a lossless alpha plane, all transparent.
std::string lossyWebpWithAlpha(int side);

// A HEIF of width × height, coded as one picture with no thumbnail, of a smooth pattern.
void writeHeif(const std::filesystem::path& path, int width, int height);
// A HEIF whose primary picture is a grid of columns × rows tiles declared as width × height, each
// tile the one picture `tile` (a HEIF as writeHeif makes it) holds, its coded data stored once.
std::string tiledHeif(const std::string& tile, int columns, int rows, int width, int height);
// A QuickTime movie of one frame: the JPEG in `jpeg`, muxed by ffmpeg.
void writeMotionJpegMovie(const std::filesystem::path& path, const std::string& jpeg);

}  // namespace tesset::testing

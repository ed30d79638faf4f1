/*
 * Draws synthetic grey pictures and encodes them as JPEG or PNG files. A pattern gives one level
 * per pixel, and the writers repeat it for red, green and blue, so the files have three channels.
 * JPEG rows pass through one reused buffer, while a PNG is held whole in memory because
 * interlacing goes over the rows several times.
 */
#include "tests/finders/image_fixtures.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace tesset::testing {

Pattern wavePattern(int seed) {
    return [seed](int x, int y, int width, int height) {
        // Positions become fractions of the size, so one seed draws the same picture at different
        // resolutions and a scaled copy still resembles it.
        const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
        const double value = std::sin(u * (2.0 + seed) * 3.14159 + seed) * std::cos(v * (1.5 + 0.7 * seed) * 3.14159);
        // The product of sine and cosine lies in -1...1, so levels stay within 18...238 and fit
        // the byte.
        return static_cast<uint8_t>(128 + 110 * value);
    };
}

void writeJpegRows(const std::filesystem::path& path, int width, int height, const RowFiller& fill, int quality,
                   int orientation) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("can't write " + path.string());
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error handler has to be in place before the compressor is created, since creation can
    // already report errors. The standard handler ends the process on a fatal one.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. They also load a
    // standard quality, so the caller's quality has to follow.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (orientation) {
        const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                      0, 0, 0, 1, 0, static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0};
        // Extra markers belong after the start of compression and before the first row.
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
    }
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        fill(static_cast<int>(info.next_scanline), row.data());
        JSAMPROW pointer = row.data();
        // Writing a row advances next_scanline, which gives the next `fill` its y and ends the
        // loop.
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Closing flushes what is still buffered, so a full disk may show up here for the first time.
    if (std::fclose(file) != 0) throw std::runtime_error("can't write " + path.string());
}

void writeJpeg(const std::filesystem::path& path, int width, int height, const Pattern& pattern, int quality,
               int orientation) {
    writeJpegRows(
        path, width, height,
        [&](int y, unsigned char* rgb) {
            for (int x = 0; x < width; ++x) {
                const uint8_t g = pattern(x, y, width, height);
                rgb[static_cast<size_t>(x) * 3] = g;
                rgb[static_cast<size_t>(x) * 3 + 1] = g;
                rgb[static_cast<size_t>(x) * 3 + 2] = g;
            }
        },
        quality, orientation);
}

void writePng(const std::filesystem::path& path, int width, int height, const Pattern& pattern, bool interlaced) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("can't write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // All rows are allocated up front and never resized, which keeps the pointers gathered in
    // `starts` valid until the image is written.
    std::vector<std::vector<unsigned char>> rows(static_cast<size_t>(height),
                                                 std::vector<unsigned char>(static_cast<size_t>(width) * 3));
    std::vector<png_bytep> starts;
    for (int y = 0; y < height; ++y) {
        auto& row = rows[static_cast<size_t>(y)];
        for (int x = 0; x < width; ++x) {
            const uint8_t g = pattern(x, y, width, height);
            row[static_cast<size_t>(x) * 3] = g;
            row[static_cast<size_t>(x) * 3 + 1] = g;
            row[static_cast<size_t>(x) * 3 + 2] = g;
        }
        starts.push_back(row.data());
    }
    png_write_image(png, starts.data());  // in passes when interlaced
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

}  // namespace tesset::testing

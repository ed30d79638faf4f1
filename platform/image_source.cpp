#include "platform/image_source.h"

#include "platform/image_source_heif.h"
#include "platform/jpeg_png_decoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tesset::platform {

namespace {

using namespace detail;

enum class Format { none, jpeg, png, webp, heif };

// WebP is decoded from memory; a bigger file is passed over.
constexpr off_t largestWholeFile = off_t{512} << 20;
// Enough of a WebP file for its headers (the size, the kind of coding, alpha and animation).
constexpr size_t webpHeadBytes = size_t{64} << 10;

Format sniff(const unsigned char* b, size_t n) {
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::jpeg;
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::png;
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return Format::webp;
    if (n >= 12 && std::memcmp(b + 4, "ftyp", 4) == 0) {
        static const char* const brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};
        for (const char* brand : brands)
            if (std::memcmp(b + 8, brand, 4) == 0) return Format::heif;
    }
    return Format::none;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens a regular file for reading without following a final link; -1 when it isn't one.
int openRegular(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A stream of its own over an opened regular file, read from the start.
File streamOf(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    FILE* file = ::lseek(copy, 0, SEEK_SET) == 0 ? ::fdopen(copy, "rb") : nullptr;
    if (!file) ::close(copy);
    return File(file);
}

// Runs `read` on the file at `path`, opened as above.
template <class Read>
auto withOpened(const std::filesystem::path& path, const Read& read) -> decltype(read(0)) {
    const int fd = openRegular(path);
    if (fd < 0) return std::nullopt;
    auto result = read(fd);
    ::close(fd);
    return result;
}

Format formatOf(FILE* file) {
    unsigned char head[16] = {};
    const size_t n = std::fread(head, 1, sizeof head, file);
    std::rewind(file);
    return sniff(head, n);
}


// Up to `limit` bytes from the start of the file.
bool readStart(FILE* file, size_t limit, std::vector<uint8_t>& bytes) {
    const auto size = fileSize(file);
    if (!size || *size > largestWholeFile) return false;
    bytes.resize(std::min(static_cast<size_t>(*size), limit));
    const bool read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::rewind(file);
    return read;
}

GreyImage fromRGBA(const uint8_t* rows, size_t stride, int width, int height, int channels) {
    GreyImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height))};
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + static_cast<size_t>(x) * static_cast<size_t>(channels);
            image.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                greyOnWhite(p[0], p[1], p[2], channels == 4 ? p[3] : 255);
        }
    }
    return image;
}

std::optional<ImageHeader> webpHeader(FILE* file) {
    std::vector<uint8_t> head;
    if (!readStart(file, webpHeadBytes, head)) return std::nullopt;
    int width = 0, height = 0;
    if (!WebPGetInfo(head.data(), head.size(), &width, &height)) return std::nullopt;
    return ImageHeader{width, height, 1};
}

// Room for a lossless picture's prefix-code tables: libwebp's encoder gives a picture at most a
// few thousand groups of them; more is a picture made to fill memory, which the worker's address
// space limit then stops.
constexpr int64_t webpCodeTableBytes = int64_t{24} << 20;

// What libwebp will allocate to decode a still picture into a scaled thumbnail: lossless coding
// keeps every pixel (4 bytes) for its back references, lossy coding a few rows of blocks and, with
// alpha, the alpha plane (1 byte a pixel), its own lossless decode (4 more) and what goes with them
// (1 more: a 49-megapixel picture maps 281 MiB). A kind the first bytes don't tell (an extended file
// whose picture comes after large metadata) counts as lossless.
int64_t webpBytes(const WebPBitstreamFeatures& features) {
    const int64_t width = features.width, height = features.height;
    const int64_t rows = width * 16 * 4 * 4 + (int64_t{4} << 20);
    if (features.format == 1) return rows + (features.has_alpha ? 6 * width * height : 0);
    return rows + 4 * width * height + webpCodeTableBytes;
}

std::optional<GreyImage> webpThumbnail(FILE* file, int maxPixel) {
    std::vector<uint8_t> bytes;
    if (!readStart(file, webpHeadBytes, bytes)) return std::nullopt;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::nullopt;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK) return std::nullopt;
    if (config.input.has_animation || config.input.width <= 0 || config.input.height <= 0) return std::nullopt;
    // The file's bytes are held through the decode.
    const int64_t size = fileSize(file).value_or(0);
    const auto share = DecodeShare::take(size + webpBytes(config.input));
    if (!share) return std::nullopt;
    bytes.resize(static_cast<size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return std::nullopt;
    const auto [w, h] = fitted(config.input.width, config.input.height, maxPixel);
    config.options.use_scaling = 1;
    config.options.scaled_width = w;
    config.options.scaled_height = h;
    config.output.colorspace = MODE_RGBA;
    if (WebPDecode(bytes.data(), bytes.size(), &config) != VP8_STATUS_OK) return std::nullopt;
    const WebPRGBABuffer& rgba = config.output.u.RGBA;
    GreyImage image = fromRGBA(rgba.rgba, static_cast<size_t>(rgba.stride), config.output.width,
                               config.output.height, 4);
    WebPFreeDecBuffer(&config.output);
    return image;
}

}  // namespace

namespace ImageSource {

std::optional<ImageHeader> header(int fd) {
    const File file = streamOf(fd);
    if (!file) return std::nullopt;
    switch (formatOf(file.get())) {
    case Format::jpeg: {
        JpegRead read;
        readJpeg(file.get(), 0, &read);
        if (!read.ok) return std::nullopt;
        return ImageHeader{read.width, read.height, read.orientation};
    }
    case Format::png: {
        PngRead read;
        readPng(file.get(), 0, &read);
        if (!read.ok) return std::nullopt;
        return ImageHeader{read.width, read.height, 1};
    }
    case Format::webp:
        return webpHeader(file.get());
    case Format::heif:
        return readHeif(file.get(), 0, 0).header;
    case Format::none:
        break;
    }
    return std::nullopt;
}

std::optional<GreyImage> thumbnail(int fd, int maxPixel) {
    if (maxPixel < 1) return std::nullopt;
    const File file = streamOf(fd);
    if (!file) return std::nullopt;
    switch (formatOf(file.get())) {
    case Format::jpeg:
        return jpegThumbnail(file.get(), maxPixel);
    case Format::png:
        return pngThumbnail(file.get(), maxPixel);
    case Format::webp:
        return webpThumbnail(file.get(), maxPixel);
    case Format::heif:
        return readHeif(file.get(), maxPixel, 0).thumbnail;
    case Format::none:
        break;
    }
    return std::nullopt;
}

Reading read(int fd, int maxPixel, int64_t minimumPixels) {
    Reading reading;
    if (maxPixel < 1) return reading;
    const File file = streamOf(fd);
    if (!file) return reading;
    if (formatOf(file.get()) == Format::heif) return readHeif(file.get(), maxPixel, minimumPixels);
    reading.header = header(fd);
    int64_t pixels = 0;
    if (reading.header && reading.header->width > 0 && reading.header->height > 0 &&
        !__builtin_mul_overflow(reading.header->width, reading.header->height, &pixels) && pixels >= minimumPixels)
        reading.thumbnail = thumbnail(fd, maxPixel);
    return reading;
}

std::optional<ImageHeader> header(const std::filesystem::path& path) {
    return withOpened(path, [](int fd) { return header(fd); });
}

std::optional<GreyImage> thumbnail(const std::filesystem::path& path, int maxPixel) {
    return withOpened(path, [&](int fd) { return thumbnail(fd, maxPixel); });
}

}  // namespace ImageSource

GreyImage scaledGrey(const GreyImage& image, int width, int height) {
    GreyImage out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height), 255)};
    if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0) return out;
    const double sx = static_cast<double>(image.width) / width;
    const double sy = static_cast<double>(image.height) / height;
    for (int y = 0; y < height; ++y) {
        const double y0 = y * sy, y1 = (y + 1) * sy;
        for (int x = 0; x < width; ++x) {
            const double x0 = x * sx, x1 = (x + 1) * sx;
            double sum = 0, area = 0;
            for (int iy = static_cast<int>(y0); iy < image.height && iy < y1; ++iy) {
                const double wy = std::min<double>(iy + 1, y1) - std::max<double>(iy, y0);
                if (wy <= 0) continue;
                for (int ix = static_cast<int>(x0); ix < image.width && ix < x1; ++ix) {
                    const double wx = std::min<double>(ix + 1, x1) - std::max<double>(ix, x0);
                    if (wx <= 0) continue;
                    sum += wx * wy * image.pixels[static_cast<size_t>(iy) * static_cast<size_t>(image.width) +
                                                  static_cast<size_t>(ix)];
                    area += wx * wy;
                }
            }
            if (area > 0)
                out.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                    static_cast<uint8_t>(std::lround(sum / area));
        }
    }
    return out;
}

}  // namespace tesset::platform

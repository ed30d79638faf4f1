#include "platform/image_source.h"

#include "platform/jpeg_png_decoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <libheif/heif.h>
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

// Opens a regular file for reading without following a final link.
File openRegular(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "rb");
    if (!file) ::close(fd);
    return File(file);
}

Format formatOf(FILE* file) {
    unsigned char head[16] = {};
    const size_t n = std::fread(head, 1, sizeof head, file);
    std::rewind(file);
    return sniff(head, n);
}

std::optional<int64_t> fileSize(FILE* file) {
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0 || st.st_size <= 0) return std::nullopt;
    return st.st_size;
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

// What libwebp will allocate to decode a still picture into a scaled thumbnail: lossless coding
// keeps every pixel (4 bytes) for its back references, lossy coding a few rows of blocks and, with
// alpha, the alpha plane and its own lossless decode. A kind the first bytes don't tell (an extended
// file whose picture comes after large metadata) counts as lossless.
int64_t webpBytes(const WebPBitstreamFeatures& features) {
    const int64_t width = features.width, height = features.height;
    const int64_t rows = width * 16 * 4 * 4 + (int64_t{4} << 20);
    if (features.format == 1) return rows + (features.has_alpha ? 2 * width * height : 0);
    return rows + 4 * width * height;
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

// libheif reads the file through these, only the boxes and coded data it needs.
struct HeifFile {
    FILE* file;
    int64_t size;
};

int64_t heifPosition(void* file) { return ::ftello(static_cast<HeifFile*>(file)->file); }

int heifRead(void* data, size_t size, void* file) {
    return std::fread(data, 1, size, static_cast<HeifFile*>(file)->file) == size ? 0 : 1;
}

int heifSeek(int64_t position, void* file) { return ::fseeko(static_cast<HeifFile*>(file)->file, position, SEEK_SET); }

heif_reader_grow_status heifWait(int64_t size, void* file) {
    return size <= static_cast<HeifFile*>(file)->size ? heif_reader_grow_status_size_reached
                                                       : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader heifReader{1, heifPosition, heifRead, heifSeek, heifWait};

// No picture, tile or grid wider or taller than this is read.
constexpr int largestHeifSide = 32768;

struct HeifContext {
    heif_context* context = heif_context_alloc();
    heif_image_handle* primary = nullptr;
    HeifFile file{};
    ~HeifContext() {
        if (primary) heif_image_handle_release(primary);
        if (context) heif_context_free(context);
    }
    bool open(FILE* opened) {
        const auto size = fileSize(opened);
        if (!context || !size) return false;
        file = HeifFile{opened, *size};
        heif_context_set_maximum_image_size_limit(context, largestHeifSide);
        // Tiles are decoded one after another, within this decode's share.
        heif_context_set_max_decoding_threads(context, 0);
        if (heif_context_read_from_reader(context, &heifReader, &file, nullptr).code != heif_error_Ok) return false;
        return heif_context_get_primary_image_handle(context, &primary).code == heif_error_Ok;
    }
};

// A grid's tiles may reach this far past the picture they are cut from, padded to whole tiles.
constexpr int heifTilePadding = 256;

// What decoding a picture whose longer side is `side` into a grey one takes, counted for a square
// picture (a grid is laid out at the size its own box gives, held to that side only): libheif's
// planes, the RGBA picture and its turned copy, alpha, the grey copy; the coded data read from the
// file is counted at the file's size.
int64_t heifBytes(heif_image_handle* handle, int64_t side, int64_t fileBytes) {
    const int64_t sample = heif_image_handle_get_luma_bits_per_pixel(handle) > 8 ? 2 : 1;
    const int64_t alpha = heif_image_handle_has_alpha_channel(handle) ? 2 * sample : 0;
    return fileBytes + side * side * (2 * sample + 8 * sample + alpha) + (int64_t{4} << 20);
}

std::optional<GreyImage> heifThumbnail(FILE* file, int maxPixel) {
    HeifContext heif;
    if (!heif.open(file)) return std::nullopt;
    heif_image_handle* source = heif.primary;
    heif_image_handle* small = nullptr;
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_thumbnail_IDs(heif.primary, &id, 1) == 1 &&
        heif_image_handle_get_thumbnail(heif.primary, id, &small).code == heif_error_Ok)
        source = small;
    const int width = heif_image_handle_get_width(source), height = heif_image_handle_get_height(source);
    // libheif holds grids and tiles to this side as it decodes them.
    const int side = std::max(width, height) + heifTilePadding;
    heif_context_set_maximum_image_size_limit(heif.context, side + 1);
    const auto share =
        width > 0 && height > 0 ? DecodeShare::take(heifBytes(source, side, heif.file.size)) : std::nullopt;
    heif_image* decoded = nullptr;
    const bool ok = share && heif_decode_image(source, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                                               nullptr).code == heif_error_Ok;
    if (small) heif_image_handle_release(small);
    if (!ok) return std::nullopt;
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    std::optional<GreyImage> image;
    if (plane && stride > 0) {
        const GreyImage full = fromRGBA(plane, static_cast<size_t>(stride),
                                        heif_image_get_width(decoded, heif_channel_interleaved),
                                        heif_image_get_height(decoded, heif_channel_interleaved), 4);
        const auto [w, h] = fitted(full.width, full.height, maxPixel);
        image = scaledGrey(full, w, h);
    }
    heif_image_release(decoded);
    return image;
}

}  // namespace

namespace ImageSource {

std::optional<ImageHeader> header(const std::filesystem::path& path) {
    const File file = openRegular(path);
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
    case Format::heif: {
        HeifContext heif;
        if (!heif.open(file.get())) return std::nullopt;
        // The size as shown: libheif applies the stored rotation and mirroring.
        return ImageHeader{heif_image_handle_get_width(heif.primary), heif_image_handle_get_height(heif.primary), 1};
    }
    case Format::none:
        break;
    }
    return std::nullopt;
}

std::optional<GreyImage> thumbnail(const std::filesystem::path& path, int maxPixel) {
    if (maxPixel < 1) return std::nullopt;
    const File file = openRegular(path);
    if (!file) return std::nullopt;
    switch (formatOf(file.get())) {
    case Format::jpeg:
        return jpegThumbnail(file.get(), maxPixel);
    case Format::png:
        return pngThumbnail(file.get(), maxPixel);
    case Format::webp:
        return webpThumbnail(file.get(), maxPixel);
    case Format::heif:
        return heifThumbnail(file.get(), maxPixel);
    case Format::none:
        break;
    }
    return std::nullopt;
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

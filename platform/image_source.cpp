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

// What decoding a picture of width × height takes: its planes as the decoder leaves them, kept
// as coded (no colour conversion), twice over (the decoder's own picture or the turned copy),
// alpha the same; the coded data read from the file counted at the file's size. Planes are counted
// at 3 samples a pixel (4:4:4); when that is past the budget but 4:2:0's 1.5 fits, the picture
// asks for the whole budget, and the worker's address space limit holds it to that.
std::optional<int64_t> heifBytes(heif_image_handle* handle, int64_t width, int64_t height, int64_t fileBytes) {
    const int64_t sample = heif_image_handle_get_luma_bits_per_pixel(handle) > 8 ? 2 : 1;
    const int64_t pixels = (width + heifTilePadding) * (height + heifTilePadding);
    const int64_t alpha = heif_image_handle_has_alpha_channel(handle) ? 2 * sample * pixels : 0;
    const int64_t fixed = fileBytes + (int64_t{16} << 20);
    const int64_t most = fixed + 6 * sample * pixels + alpha, least = fixed + 3 * sample * pixels + alpha;
    if (most <= ImageSource::decodeBudgetBytes) return most;
    if (least <= ImageSource::decodeBudgetBytes) return ImageSource::decodeBudgetBytes;
    return std::nullopt;
}

// A plane of a decoded picture: 8-bit samples, or 16-bit ones holding `bits`.
struct HeifPlane {
    const uint8_t* data = nullptr;
    int stride = 0;
    int bits = 8;
    int step = 1;  // samples from one pixel to the next (interleaved RGB)

    static HeifPlane of(const heif_image* image, heif_channel channel, int step = 1) {
        HeifPlane plane;
        plane.data = heif_image_get_plane_readonly(image, channel, &plane.stride);
        plane.bits = heif_image_get_bits_per_pixel_range(image, channel);
        plane.step = step;
        return plane;
    }
    bool usable() const { return data && stride > 0 && bits >= 1 && bits <= 16; }
    unsigned at(int x, int y, int offset = 0) const {
        const size_t index = static_cast<size_t>(x) * static_cast<size_t>(step) + static_cast<size_t>(offset);
        const uint8_t* row = data + static_cast<size_t>(y) * static_cast<size_t>(stride);
        if (bits <= 8) return row[index];
        uint16_t value;
        std::memcpy(&value, row + 2 * index, 2);
        return static_cast<unsigned>(value >> (bits - 8)) & 0xFF;
    }
};

// The grey thumbnail of a decoded picture, each pixel averaged into the cell it falls in, read
// straight from its planes: luma when it comes as YCbCr or grey, else computed from RGB.
std::optional<GreyImage> heifGrey(const heif_image* image, int maxPixel) {
    const int width = heif_image_get_primary_width(image), height = heif_image_get_primary_height(image);
    if (width <= 0 || height <= 0) return std::nullopt;
    HeifPlane luma, red, green, blue, alpha;
    const heif_chroma chroma = heif_image_get_chroma_format(image);
    const bool interleaved = chroma == heif_chroma_interleaved_RGB || chroma == heif_chroma_interleaved_RGBA;
    if (heif_image_get_colorspace(image) == heif_colorspace_RGB && interleaved) {
        // Interleaved samples are 8-bit here (the 16-bit kinds are never asked for).
        const int step = chroma == heif_chroma_interleaved_RGBA ? 4 : 3;
        red = HeifPlane::of(image, heif_channel_interleaved, step);
        red.bits = 8;
        green = blue = red;
        if (step == 4) alpha = red;
    } else if (heif_image_get_colorspace(image) == heif_colorspace_RGB) {
        red = HeifPlane::of(image, heif_channel_R);
        green = HeifPlane::of(image, heif_channel_G);
        blue = HeifPlane::of(image, heif_channel_B);
    } else {
        luma = HeifPlane::of(image, heif_channel_Y);
    }
    if (!interleaved && heif_image_has_channel(image, heif_channel_Alpha)) alpha = HeifPlane::of(image, heif_channel_Alpha);
    const bool fromLuma = luma.usable();
    if (!fromLuma && !(red.usable() && green.usable() && blue.usable())) return std::nullopt;
    const auto [w, h] = fitted(width, height, maxPixel);
    std::vector<uint64_t> sums(static_cast<size_t>(w) * static_cast<size_t>(h));
    std::vector<uint32_t> counts(sums.size());
    for (int y = 0; y < height; ++y) {
        const size_t cellRow = static_cast<size_t>(int64_t{y} * h / height) * static_cast<size_t>(w);
        for (int x = 0; x < width; ++x) {
            const unsigned a = alpha.usable() ? alpha.at(x, y, interleaved ? 3 : 0) : 255;
            const unsigned r = fromLuma ? luma.at(x, y) : red.at(x, y, 0);
            const unsigned g = fromLuma ? r : green.at(x, y, interleaved ? 1 : 0);
            const unsigned b = fromLuma ? r : blue.at(x, y, interleaved ? 2 : 0);
            const size_t cell = cellRow + static_cast<size_t>(int64_t{x} * w / width);
            sums[cell] += greyOnWhite(r, g, b, a);
            counts[cell] += 1;
        }
    }
    GreyImage out{w, h, std::vector<uint8_t>(sums.size(), 255)};
    for (size_t i = 0; i < sums.size(); ++i)
        if (counts[i]) out.pixels[i] = static_cast<uint8_t>((sums[i] + counts[i] / 2) / counts[i]);
    return out;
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
    const auto bytes = width > 0 && height > 0 ? heifBytes(source, width, height, heif.file.size) : std::nullopt;
    const auto share = bytes ? DecodeShare::take(*bytes) : std::nullopt;
    // As coded: no colour conversion into a larger form.
    heif_image* decoded = nullptr;
    const bool ok = share && heif_decode_image(source, &decoded, heif_colorspace_undefined, heif_chroma_undefined,
                                               nullptr).code == heif_error_Ok;
    if (small) heif_image_handle_release(small);
    if (!ok) return std::nullopt;
    std::optional<GreyImage> image = heifGrey(decoded, maxPixel);
    heif_image_release(decoded);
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
        return heifThumbnail(file.get(), maxPixel);
    case Format::none:
        break;
    }
    return std::nullopt;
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

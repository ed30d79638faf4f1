// HEIF pictures for ImageSource: what the file's boxes declare is measured before libheif reads
// them, the decode's share is taken before the file is opened, and the file is opened once.
#include "platform/image_source_heif.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace tesset::platform::detail {

namespace {

// libheif reads the file through these, only the boxes and coded data it needs.
struct HeifFile {
    FILE* file;
    int64_t size;
    // The processor time of this thread past which no more coded data is handed out.
    double deadline = std::numeric_limits<double>::infinity();
};

int64_t heifPosition(void* file) { return ::ftello(static_cast<HeifFile*>(file)->file); }

int heifRead(void* data, size_t size, void* file) {
    return std::fread(data, 1, size, static_cast<HeifFile*>(file)->file) == size ? 0 : 1;
}

int heifSeek(int64_t position, void* file) { return ::fseeko(static_cast<HeifFile*>(file)->file, position, SEEK_SET); }

// libheif asks for each tile's coded data as it decodes it (and calls no progress function for a
// grid's tiles): a decode past its deadline finds the data missing and ends there, with an error.
heif_reader_grow_status heifWait(int64_t size, void* file) {
    const auto* heif = static_cast<HeifFile*>(file);
    if (size > heif->size) return heif_reader_grow_status_size_beyond_eof;
    if (heif->deadline < std::numeric_limits<double>::infinity() && threadProcessorSeconds() > heif->deadline)
        return heif_reader_grow_status_size_beyond_eof;
    return heif_reader_grow_status_size_reached;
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

// libheif reads a file's whole metadata box (its item list, locations, properties and colour
// profiles) when it opens it. An honest one holds some kilobytes: one past this is no photo's.
constexpr int64_t largestHeifMetadata = int64_t{4} << 20;

// What a HEIF file's metadata box declares, read before libheif opens the file.
struct HeifOutline {
    int64_t metadataBytes = 0;
    int64_t items = 0;             // in its item list, as counted or as found, whichever is more
    int64_t largestPixels = 0;     // of the largest picture (grid, tile, thumbnail) a size property declares
    int64_t largestWidth = 0, largestHeight = 0;
    int64_t widest = 0, tallest = 0;      // the largest width and height any size property declares
    int64_t narrowest = 0, shortest = 0;  // the smallest ones: no tile is smaller
    bool deepSamples = false;  // a coding of more than 8 bits a sample
    bool alpha = false;        // an auxiliary picture (alpha or depth)
};

// Cameras and encoders cut a picture into tiles of 128 pixels a side or more (512 as a rule).
constexpr int64_t smallestHeifTileSide = 128;
// Items beyond the tiles: the grid, thumbnails, Exif and XMP, depth and gain maps and their grids.
constexpr int64_t spareHeifItems = 64;

// The items a file's pictures need: the tiles that cover the largest picture declared, cut as
// finely as the smallest picture declared (and no finer than cameras cut), twice over (alpha, depth
// and gain maps come tiled as the picture is), and the spare ones. No grid has more tiles.
int64_t heifItemsNeeded(const HeifOutline& outline) {
    const int64_t tileWidth = std::max(outline.narrowest, smallestHeifTileSide);
    const int64_t tileHeight = std::max(outline.shortest, smallestHeifTileSide);
    const int64_t across = (outline.widest + tileWidth - 1) / tileWidth;
    const int64_t down = (outline.tallest + tileHeight - 1) / tileHeight;
    return 2 * across * down + spareHeifItems;
}

uint64_t bigEndian(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t k = 0; k < width; ++k) value = value << 8 | bytes[at + k];
    return value;
}

// Calls `each(type, start of contents, end)` for every box in [begin, end); false when one doesn't fit.
template <class Each>
bool eachBox(const std::vector<uint8_t>& bytes, size_t begin, size_t end, const Each& each) {
    for (size_t at = begin; at < end;) {
        if (end - at < 8) return false;
        uint64_t size = bigEndian(bytes, at, 4);
        size_t header = 8;
        if (size == 1) {
            if (end - at < 16) return false;
            size = bigEndian(bytes, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < header || size > end - at) return false;
        const char* type = reinterpret_cast<const char*>(bytes.data() + at + 4);
        if (!each(std::string_view(type, 4), at + header, at + static_cast<size_t>(size))) return false;
        at += static_cast<size_t>(size);
    }
    return true;
}

void addProperty(std::string_view type, const std::vector<uint8_t>& bytes, size_t begin, size_t end,
                 HeifOutline& outline) {
    if (type == "ispe" && end - begin >= 12) {
        // A side past what libheif reads counts as just past it, so no product here overflows.
        const auto side = [&](size_t at) {
            return std::min(static_cast<int64_t>(bigEndian(bytes, at, 4)), int64_t{largestHeifSide} + 1);
        };
        const int64_t width = side(begin + 4), height = side(begin + 8);
        if (width * height > outline.largestPixels) {
            outline.largestPixels = width * height;
            outline.largestWidth = width;
            outline.largestHeight = height;
        }
        outline.widest = std::max(outline.widest, width);
        outline.tallest = std::max(outline.tallest, height);
        outline.narrowest = outline.narrowest == 0 ? width : std::min(outline.narrowest, width);
        outline.shortest = outline.shortest == 0 ? height : std::min(outline.shortest, height);
    } else if ((type == "hvcC" || type == "av1C") && end - begin >= 23) {
        // hvcC: bitDepthLumaMinus8 in the low bits of its 18th byte; an av1C's high bitdepth bit.
        if (type == "hvcC" ? (bytes[begin + 17] & 0x7) > 0 : (bytes[begin + 2] & 0x40) != 0) outline.deepSamples = true;
    } else if (type == "auxC") {
        outline.alpha = true;
    }
}

// The item list's count (16 bits in version 0, else 32) or the entries it holds, whichever is more:
// libheif reads them all. False when they don't fit in it.
bool countItems(const std::vector<uint8_t>& bytes, size_t begin, size_t end, HeifOutline& outline) {
    if (end - begin < 4) return false;
    const size_t width = bytes[begin] == 0 ? 2 : 4;
    if (end - begin < 4 + width) return false;
    int64_t entries = 0;
    const bool fits = eachBox(bytes, begin + 4 + width, end, [&](std::string_view, size_t, size_t) {
        entries += 1;
        return true;
    });
    outline.items = std::max(static_cast<int64_t>(bigEndian(bytes, begin + 4, width)), entries);
    return fits;
}

// The outline of the file's one metadata box; absent when there is none, more than one, one past
// largestHeifMetadata, boxes that don't fit in what holds them, or more items than its pictures
// need (libheif takes a time that grows with their square to open the file, then decodes each tile).
std::optional<HeifOutline> heifOutline(FILE* file, int64_t fileBytes) {
    HeifOutline outline;
    std::vector<uint8_t> meta;
    for (int64_t at = 0; at < fileBytes;) {
        std::vector<uint8_t> header(16);
        if (::fseeko(file, at, SEEK_SET) != 0) return std::nullopt;
        const size_t read = std::fread(header.data(), 1, 16, file);
        if (read < 8) return std::nullopt;
        int64_t size = static_cast<int64_t>(bigEndian(header, 0, 4));
        if (size == 1) {
            if (read < 16) return std::nullopt;
            const uint64_t large = bigEndian(header, 8, 8);
            if (large > static_cast<uint64_t>(fileBytes)) return std::nullopt;
            size = static_cast<int64_t>(large);
        } else if (size == 0) {
            size = fileBytes - at;
        }
        if (size < 8 || size > fileBytes - at) return std::nullopt;
        if (std::memcmp(header.data() + 4, "meta", 4) == 0) {
            if (!meta.empty() || size > largestHeifMetadata) return std::nullopt;
            meta.resize(static_cast<size_t>(size));
            if (::fseeko(file, at, SEEK_SET) != 0 || std::fread(meta.data(), 1, meta.size(), file) != meta.size())
                return std::nullopt;
        }
        at += size;
    }
    std::rewind(file);
    if (meta.empty()) return std::nullopt;
    outline.metadataBytes = static_cast<int64_t>(meta.size());
    // meta is a full box: 4 bytes of version and flags before its boxes; iprp holds ipco, which
    // holds the properties.
    const bool fits = eachBox(meta, 0, meta.size(), [&](std::string_view, size_t begin, size_t end) {
        return end - begin >= 4 && eachBox(meta, begin + 4, end, [&](std::string_view type, size_t b, size_t e) {
                   if (type == "iinf") return countItems(meta, b, e, outline);
                   if (type != "iprp") return true;
                   return eachBox(meta, b, e, [&](std::string_view inner, size_t ib, size_t ie) {
                       if (inner != "ipco") return true;
                       return eachBox(meta, ib, ie, [&](std::string_view property, size_t pb, size_t pe) {
                           addProperty(property, meta, pb, pe, outline);
                           return true;
                       });
                   });
               });
    });
    if (!fits || outline.largestPixels <= 0) return std::nullopt;
    if (outline.items > heifItemsNeeded(outline)) return std::nullopt;
    return outline;
}

// What opening (libheif's reading of the metadata, a few times its size) and, when `decoding`,
// decoding the largest picture the outline declares takes: the picture's planes as the decoder leaves them, kept as
// coded (no colour conversion), twice over (the decoder's own picture or the turned copy), alpha the
// same; the coded data read from the file counted at the file's size. Planes are counted at 3
// samples a pixel (4:4:4); when that is past the budget but 4:2:0's 1.5 fits, the picture asks for
// the whole budget, and the worker's address space limit holds it to that.
std::optional<int64_t> heifBytes(const HeifOutline& outline, int64_t fileBytes, bool decoding) {
    const int64_t opening = 4 * outline.metadataBytes + (int64_t{16} << 20);
    if (!decoding) return opening;
    const int64_t sample = outline.deepSamples ? 2 : 1;
    const int64_t pixels = (outline.largestWidth + heifTilePadding) * (outline.largestHeight + heifTilePadding);
    const int64_t alpha = outline.alpha ? 2 * sample * pixels : 0;
    const int64_t fixed = fileBytes + opening;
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

// Stops a decode from inside libheif's progress calls, where a version makes them (on the decoding
// thread: tiles are decoded one after another): a grid of more tiles than its picture needs, or a
// decode past the processor time its pixels allow.
struct HeifStop {};

struct HeifProgress {
    int64_t neededTiles;
    double deadline;
};

// The count comes with the step of the whole decode or of its tiles, as the version has it.
void heifStart(heif_progress_step, int tiles, void* data) {
    if (tiles > static_cast<HeifProgress*>(data)->neededTiles) throw HeifStop{};
}

void heifTile(heif_progress_step, int, void* data) {
    if (threadProcessorSeconds() > static_cast<HeifProgress*>(data)->deadline) throw HeifStop{};
}

void heifEnd(heif_progress_step, void*) {}

// Decodes `handle` of the file read through `file` as coded (no colour conversion into a larger
// form) into a grey thumbnail.
std::optional<GreyImage> heifDecoded(heif_image_handle* handle, const HeifOutline& outline, int maxPixel,
                                     HeifFile& file) {
    const int64_t width = heif_image_handle_get_width(handle), height = heif_image_handle_get_height(handle);
    if (width <= 0 || height <= 0) return std::nullopt;
    // HEVC takes a few times JPEG's time a pixel: its deadline grows four times as fast.
    HeifProgress progress{heifItemsNeeded(outline), decodeDeadline(4 * width * height)};
    file.deadline = progress.deadline;
    heif_decoding_options* options = heif_decoding_options_alloc();
    if (!options) return std::nullopt;
    options->start_progress = heifStart;
    options->on_progress = heifTile;
    options->end_progress = heifEnd;
    options->progress_user_data = &progress;
    heif_image* decoded = nullptr;
    bool ok = false;
    try {
        ok = heif_decode_image(handle, &decoded, heif_colorspace_undefined, heif_chroma_undefined, options).code ==
             heif_error_Ok;
    } catch (const HeifStop&) {
        ok = false;
    }
    heif_decoding_options_free(options);
    if (!ok) return std::nullopt;
    std::optional<GreyImage> image = heifGrey(decoded, maxPixel);
    heif_image_release(decoded);
    return image;
}

}  // namespace

ImageSource::Reading readHeif(FILE* file, int maxPixel, int64_t minimumPixels) {
    ImageSource::Reading reading;
    const auto size = fileSize(file);
    const auto outline = size ? heifOutline(file, *size) : std::nullopt;
    // The share is taken before libheif reads a byte, for all this reading takes.
    const auto bytes = outline ? heifBytes(*outline, *size, maxPixel >= 1) : std::nullopt;
    const auto share = bytes ? DecodeShare::take(*bytes) : std::nullopt;
    if (!share) return reading;
    HeifContext heif;
    if (!heif.open(file)) return reading;
    // The size as shown: libheif applies the stored rotation and mirroring.
    const int64_t width = heif_image_handle_get_width(heif.primary), height = heif_image_handle_get_height(heif.primary);
    reading.header = ImageHeader{width, height, 1};
    if (maxPixel < 1 || width <= 0 || height <= 0 || width * height < minimumPixels) return reading;
    heif_image_handle* source = heif.primary;
    heif_image_handle* small = nullptr;
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_thumbnail_IDs(heif.primary, &id, 1) == 1 &&
        heif_image_handle_get_thumbnail(heif.primary, id, &small).code == heif_error_Ok)
        source = small;
    // libheif holds grids and tiles to this side as it decodes them.
    const int side = std::max(heif_image_handle_get_width(source), heif_image_handle_get_height(source)) + heifTilePadding;
    heif_context_set_maximum_image_size_limit(heif.context, side + 1);
    reading.thumbnail = heifDecoded(source, *outline, maxPixel, heif.file);
    if (small) heif_image_handle_release(small);
    return reading;
}

}  // namespace tesset::platform::detail

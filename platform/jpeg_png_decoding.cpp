#include "platform/jpeg_png_decoding.h"

#include <sys/stat.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace tesset::platform::detail {

namespace {

// The EXIF orientation in an APP1 payload ("Exif\0\0" and a TIFF header); 1 when absent or odd.
int exifOrientation(const unsigned char* data, size_t size) {
    if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
    const unsigned char* tiff = data + 6;
    const size_t n = size - 6;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I') little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M') little = false;
    else return 1;
    auto u16 = [&](size_t at) -> unsigned {
        return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8 | uint32_t(tiff[at + 2]) << 16 |
                            uint32_t(tiff[at + 3]) << 24
                      : uint32_t(tiff[at]) << 24 | uint32_t(tiff[at + 1]) << 16 | uint32_t(tiff[at + 2]) << 8 |
                            uint32_t(tiff[at + 3]);
    };
    const size_t ifd = u32(4);
    if (ifd > n || n - ifd < 2) return 1;
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + i * 12;
        if (entry > n || n - entry < 12) return 1;
        if (u16(entry) != 0x0112) continue;
        if (u16(entry + 2) != 3) return 1;  // SHORT
        const unsigned value = u16(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

GreyImage oriented(const GreyImage& in, int orientation) {
    if (orientation <= 1 || orientation > 8) return in;
    const int w = in.width, h = in.height;
    const bool turned = orientation >= 5;
    GreyImage out{turned ? h : w, turned ? w : h, std::vector<uint8_t>(in.pixels.size())};
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            default: break;
            }
            out.pixels[static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x)] =
                in.pixels[static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)];
        }
    }
    return out;
}

// Reading costs time in the pixel count. Past the pixels any picture may have, more than this many
// pixels for each byte of coded data read so far (a bit for 128 pixels, where deflate packs at most
// about 1000 bytes into one, and a JPEG's Huffman codes at least a bit into each block of 64) are a
// flat picture made to cost minutes. The bytes read count, not the file's size, which bytes after
// the end would pad.
constexpr int64_t largestPixelsPerByte = 1024;
constexpr int64_t pixelsAnyFileMayHave = int64_t{1} << 24;

// --- JPEG. Only plain C data lives between setjmp and the decoder's error exit.

struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// A warning means corrupt or cut-off data that libjpeg would paper over in grey.
void jpegMessage(j_common_ptr info, int level) {
    if (level < 0) jpegFail(info);
}

// Reads the file in large pieces: libjpeg-turbo's fast Huffman path only runs while several
// kilobytes are buffered, which the stdio source's 4 KiB rarely leaves it.
constexpr size_t jpegChunk = size_t{64} << 10;

struct JpegSource {
    jpeg_source_mgr manager;
    FILE* file;
    JOCTET* buffer;
    int app1Seen;     // the first APP1 marker (EXIF) has been read
    int orientation;  // from it
    int64_t bytesRead;
};

void jpegInit(j_decompress_ptr) {}

boolean jpegFill(j_decompress_ptr info) {
    JpegSource* source = reinterpret_cast<JpegSource*>(info->src);
    const size_t n = std::fread(source->buffer, 1, jpegChunk, source->file);
    if (n == 0) ERREXIT(info, JERR_INPUT_EOF);  // cut off: unreadable, never painted grey
    source->bytesRead += static_cast<int64_t>(n);
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = n;
    return TRUE;
}

void jpegSkip(j_decompress_ptr info, long count) {
    JpegSource* source = reinterpret_cast<JpegSource*>(info->src);
    while (count > 0 && static_cast<size_t>(count) > source->manager.bytes_in_buffer) {
        count -= static_cast<long>(source->manager.bytes_in_buffer);
        jpegFill(info);
    }
    if (count > 0) {
        source->manager.next_input_byte += count;
        source->manager.bytes_in_buffer -= static_cast<size_t>(count);
    }
}

void jpegTerm(j_decompress_ptr) {}

unsigned jpegByte(j_decompress_ptr info) {
    JpegSource* source = reinterpret_cast<JpegSource*>(info->src);
    if (source->manager.bytes_in_buffer == 0) jpegFill(info);
    source->manager.bytes_in_buffer -= 1;
    return *source->manager.next_input_byte++;
}

// Reads the orientation from the first APP1 marker and passes over every later one, so a file of
// many markers costs nothing to hold.
boolean jpegApp1(j_decompress_ptr info) {
    JpegSource* source = reinterpret_cast<JpegSource*>(info->src);
    const unsigned high = jpegByte(info);
    const long length = static_cast<long>(high << 8 | jpegByte(info)) - 2;
    if (length <= 0) return TRUE;
    if (source->app1Seen) {
        jpegSkip(info, length);
        return TRUE;
    }
    source->app1Seen = 1;
    auto* data = static_cast<unsigned char*>((*info->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE, static_cast<size_t>(length)));
    for (long i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(jpegByte(info));
    source->orientation = exifOrientation(data, static_cast<size_t>(length));
    return TRUE;
}

// A progressive picture with more scans than this is refused: each scan costs a pass over the
// whole picture, and encoders write a dozen or so.
constexpr int largestScanCount = 100;

struct JpegProgress {
    jpeg_progress_mgr manager;
    double deadline;  // thread processor seconds
    int scan;         // the scan last seen
    int bits[MAX_COMPONENTS][DCTSIZE2];  // the precision each coefficient had reached before it
};

// A progressive scan that brings no coefficient of its components to a finer precision repeats
// what came before: arithmetic coding sends such a scan over a hundred megapixels in a few bytes.
bool jpegScanAddsNothing(j_decompress_ptr info, JpegProgress& progress) {
    if (!info->progressive_mode || !info->coef_bits) return false;
    bool finer = false;
    for (int i = 0; i < info->comps_in_scan; ++i) {
        const int c = info->cur_comp_info[i]->component_index;
        if (c < 0 || c >= MAX_COMPONENTS) return true;
        for (int k = info->Ss; k <= info->Se && k < DCTSIZE2; ++k) {
            if (info->coef_bits[c][k] != progress.bits[c][k]) finer = true;
            progress.bits[c][k] = info->coef_bits[c][k];
        }
    }
    return !finer;
}

// Called for every row of blocks: fewer scans than the limit can still take longer than the
// picture's size allows (scans over hundreds of megapixels).
void jpegProgress(j_common_ptr common) {
    const j_decompress_ptr info = reinterpret_cast<j_decompress_ptr>(common);
    JpegProgress& progress = *reinterpret_cast<JpegProgress*>(common->progress);
    if (info->input_scan_number != progress.scan) {
        progress.scan = info->input_scan_number;
        if (progress.scan > largestScanCount || jpegScanAddsNothing(info, progress)) jpegFail(common);
        // Each scan passes over every pixel: a few bytes that declare a hundred megapixels are
        // refused before the first pass (arithmetic coding sends a flat scan in a handful).
        const int64_t pixels = int64_t{info->image_width} * info->image_height;
        if (pixels > pixelsAnyFileMayHave &&
            pixels / largestPixelsPerByte > reinterpret_cast<JpegSource*>(info->src)->bytesRead)
            jpegFail(common);
    }
    if (threadProcessorSeconds() > progress.deadline) jpegFail(common);
}

int64_t roundedUp(int64_t value, int64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// What libjpeg will allocate for this decode at its output size: the whole picture's coefficients
// when it comes in several scans (progressive), else rows of samples; its buffers and tables.
int64_t jpegLibraryBytes(j_decompress_ptr info) {
    int64_t bytes = (int64_t{1} << 20) + int64_t{info->image_width} * info->num_components * 64;
    if (jpeg_has_multiple_scans(info))
        for (int c = 0; c < info->num_components; ++c) {
            const jpeg_component_info& component = info->comp_info[c];
            bytes += roundedUp(component.width_in_blocks, component.h_samp_factor) *
                     roundedUp(component.height_in_blocks, component.v_samp_factor) * DCTSIZE2 *
                     static_cast<int64_t>(sizeof(JCOEF));
        }
    return bytes;
}

// Like jpeg_stdio_src, with the big buffer; both live in libjpeg's pool.
void jpegFileSource(j_decompress_ptr info, FILE* file) {
    auto* source = static_cast<JpegSource*>(
        (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(JpegSource)));
    source->buffer = static_cast<JOCTET*>(
        (*info->mem->alloc_large)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, jpegChunk));
    source->file = file;
    source->manager.init_source = jpegInit;
    source->manager.fill_input_buffer = jpegFill;
    source->manager.skip_input_data = jpegSkip;
    source->manager.resync_to_restart = jpeg_resync_to_restart;
    source->manager.term_source = jpegTerm;
    source->manager.next_input_byte = nullptr;
    source->manager.bytes_in_buffer = 0;
    source->app1Seen = 0;
    source->orientation = 1;
    source->bytesRead = 0;
    info->src = &source->manager;
}

}  // namespace

std::optional<int64_t> fileSize(FILE* file) {
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0 || st.st_size <= 0) return std::nullopt;
    return st.st_size;
}

void readJpeg(FILE* file, int maxPixel, JpegRead* out) {
    std::memset(out, 0, sizeof *out);
    out->orientation = 1;
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegMessage;
    JpegProgress progress;
    std::memset(&progress, 0, sizeof progress);
    progress.manager.progress_monitor = jpegProgress;
    for (auto& component : progress.bits)
        for (int& bits : component) bits = -1;  // as libjpeg starts: nothing read yet
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(out->pixels);
        out->pixels = nullptr;
        returnDecodeBytes(out->reserved);
        out->reserved = 0;
        out->ok = 0;
        return;
    }
    jpeg_create_decompress(&info);
    jpegFileSource(&info, file);
    jpeg_set_marker_processor(&info, JPEG_APP0 + 1, jpegApp1);
    jpeg_read_header(&info, TRUE);
    out->width = info.image_width;
    out->height = info.image_height;
    out->orientation = reinterpret_cast<JpegSource*>(info.src)->orientation;
    if (maxPixel > 0) {
        if (out->width * out->height > largestPixels) jpegFail(reinterpret_cast<j_common_ptr>(&info));
        const int64_t longer = std::max(out->width, out->height);
        unsigned denominator = 8;
        while (denominator > 1 && longer / denominator < maxPixel) denominator /= 2;
        info.scale_num = 1;
        info.scale_denom = denominator;
        info.out_color_space = JCS_GRAYSCALE;
        info.dct_method = JDCT_IFAST;
        info.do_fancy_upsampling = FALSE;
        jpeg_calc_output_dimensions(&info);
        // The grey pixels are held twice while the caller turns them.
        const int64_t library = jpegLibraryBytes(&info);
        const int64_t pixels = int64_t{info.output_width} * info.output_height;
        if (!takeDecodeBytes(library + 2 * pixels)) jpegFail(reinterpret_cast<j_common_ptr>(&info));
        out->reserved = library + 2 * pixels;
        // libjpeg refuses, rather than allocates, coefficients beyond its share.
        info.mem->max_memory_to_use = static_cast<long>(library);
        progress.deadline = decodeDeadline(out->width * out->height);
        info.progress = &progress.manager;
        jpeg_start_decompress(&info);
        out->outWidth = static_cast<int>(info.output_width);
        out->outHeight = static_cast<int>(info.output_height);
        out->pixels = static_cast<unsigned char*>(
            std::malloc(static_cast<size_t>(out->outWidth) * static_cast<size_t>(out->outHeight)));
        if (!out->pixels) jpegFail(reinterpret_cast<j_common_ptr>(&info));
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = out->pixels + static_cast<size_t>(info.output_scanline) * static_cast<size_t>(out->outWidth);
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    out->ok = 1;
}

std::optional<GreyImage> jpegThumbnail(FILE* file, int maxPixel) {
    JpegRead read;
    readJpeg(file, maxPixel, &read);
    const DecodeShare share = DecodeShare::adopt(read.reserved);
    if (!read.ok || !read.pixels) {
        std::free(read.pixels);
        return std::nullopt;
    }
    GreyImage decoded{read.outWidth, read.outHeight,
                      std::vector<uint8_t>(read.pixels, read.pixels + static_cast<size_t>(read.outWidth) *
                                                                          static_cast<size_t>(read.outHeight))};
    std::free(read.pixels);
    if (read.orientation > 1) decoded = oriented(decoded, read.orientation);
    const auto [w, h] = fitted(decoded.width, decoded.height, maxPixel);
    return scaledGrey(decoded, w, h);
}

// --- PNG: rows are averaged into the thumbnail as they stream past; an interlaced picture's
// passes are too, each pixel where it belongs, so no picture is ever held whole.

namespace {

// Every row is inflated and every pixel counted, so reading costs time in the pixel count (the
// limits are at the top).

// libpng reads the file through this, which counts the bytes of picture data (IDAT) read.
struct PngSource {
    FILE* file;
    uint64_t pictureBytes;
};

constexpr png_uint_32 idatChunk = png_uint_32{'I'} << 24 | png_uint_32{'D'} << 16 | png_uint_32{'A'} << 8 | 'T';

void pngRead(png_structp png, png_bytep data, size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, source->file) != length) png_error(png, "cut off");
    if ((png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_DATA && png_get_io_chunk_type(png) == idatChunk)
        source->pictureBytes += length;
}

// After each row: refused once the rows outgrow the picture data read, or the time its size allows.
void pngCheckRows(png_structp png, const PngSource& source, int64_t pixelsRead, int64_t rowsRead, double deadline) {
    if (pixelsRead > pixelsAnyFileMayHave &&
        pixelsRead / largestPixelsPerByte > static_cast<int64_t>(source.pictureBytes))
        png_error(png, "too little data for its pixels");
    if (rowsRead % 16 == 0 && threadProcessorSeconds() > deadline) png_error(png, "too slow");
}

// Text, colour profiles and other chunks libpng keeps: how many and how large once inflated.
constexpr png_uint_32 largestChunkCount = 1000;
constexpr png_alloc_size_t largestChunkBytes = png_alloc_size_t{8} << 20;

void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// What libpng and the thumbnail take for a picture `width` wide: libpng's two rows at up to
// 8 bytes a pixel, the RGBA row, the column table, the cells, the chunks and inflate's window.
int64_t pngBytes(int64_t width, size_t cells) {
    return width * (2 * 8 + 4 + 4) + static_cast<int64_t>(cells) * 12 +
           static_cast<int64_t>(largestChunkBytes) + (int64_t{1} << 20);
}

// Adds `count` RGBA pixels of picture row `y`, the first at column `x`, each `step` further on.
void addPngPixels(PngRead* out, const unsigned char* row, int64_t y, int64_t count, int64_t x, int64_t step) {
    const size_t rowCell = static_cast<size_t>(y * out->thumbHeight / out->height) * static_cast<size_t>(out->thumbWidth);
    for (int64_t i = 0; i < count; ++i, x += step) {
        const unsigned char* p = row + static_cast<size_t>(i) * 4;
        const size_t cell = rowCell + out->cellOfColumn[x];
        out->sums[cell] += greyOnWhite(p[0], p[1], p[2], p[3]);
        out->counts[cell] += 1;
    }
}

}  // namespace

void readPng(FILE* file, int maxPixel, PngRead* out) {
    std::memset(out, 0, sizeof *out);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarning);
    if (!png) return;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(out->sums);
        std::free(out->counts);
        std::free(out->row);
        std::free(out->cellOfColumn);
        out->sums = nullptr;
        out->counts = nullptr;
        out->row = nullptr;
        out->cellOfColumn = nullptr;
        returnDecodeBytes(out->reserved);
        out->reserved = 0;
        out->ok = 0;
        return;
    }
    PngSource source{file, 0};
    png_set_read_fn(png, &source, pngRead);
    png_set_user_limits(png, 1000000, 1000000);
    png_set_chunk_cache_max(png, largestChunkCount);
    png_set_chunk_malloc_max(png, largestChunkBytes);
    // Only the picture's own chunks are read: libpng takes text, profiles and the rest into memory
    // at whatever length they declare.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    if (maxPixel > 0) {
        const int64_t pixels = out->width * out->height;
        if (pixels > largestPixels) png_error(png, "too large");
        const double deadline = decodeDeadline(pixels);
        int64_t pixelsRead = 0, rowsRead = 0;
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        // No interlace handling: each pass comes as rows of its own pixels.
        const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
        png_read_update_info(png, info);
        const int64_t longer = std::max(out->width, out->height);
        const double scale = longer <= maxPixel ? 1.0 : static_cast<double>(maxPixel) / static_cast<double>(longer);
        out->thumbWidth = std::max(1, static_cast<int>(std::lround(static_cast<double>(out->width) * scale)));
        out->thumbHeight = std::max(1, static_cast<int>(std::lround(static_cast<double>(out->height) * scale)));
        const size_t cells = static_cast<size_t>(out->thumbWidth) * static_cast<size_t>(out->thumbHeight);
        if (!takeDecodeBytes(pngBytes(out->width, cells))) png_error(png, "too large");
        out->reserved = pngBytes(out->width, cells);
        out->sums = static_cast<uint64_t*>(std::calloc(cells, sizeof(uint64_t)));
        out->counts = static_cast<uint32_t*>(std::calloc(cells, sizeof(uint32_t)));
        out->row = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(out->width) * 4));
        out->cellOfColumn = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(out->width) * sizeof(uint32_t)));
        if (!out->sums || !out->counts || !out->row || !out->cellOfColumn) png_error(png, "out of memory");
        for (int64_t x = 0; x < out->width; ++x)
            out->cellOfColumn[x] = static_cast<uint32_t>(x * out->thumbWidth / out->width);
        if (!interlaced) {
            for (int64_t y = 0; y < out->height; ++y) {
                png_read_row(png, out->row, nullptr);
                addPngPixels(out, out->row, y, out->width, 0, 1);
                pixelsRead += out->width;
                pngCheckRows(png, source, pixelsRead, ++rowsRead, deadline);
            }
        } else {
            const auto w = static_cast<png_uint_32>(out->width), h = static_cast<png_uint_32>(out->height);
            for (int pass = 0; pass < 7; ++pass) {
                // libpng passes over a pass with no pixels.
                const png_uint_32 columns = PNG_PASS_COLS(w, pass), rows = PNG_PASS_ROWS(h, pass);
                if (columns == 0 || rows == 0) continue;
                for (png_uint_32 r = 0; r < rows; ++r) {
                    png_read_row(png, out->row, nullptr);
                    addPngPixels(out, out->row, PNG_ROW_FROM_PASS_ROW(r, pass), columns, PNG_COL_FROM_PASS_COL(0, pass),
                                 int64_t{1} << PNG_PASS_COL_SHIFT(pass));
                    pixelsRead += columns;
                    pngCheckRows(png, source, pixelsRead, ++rowsRead, deadline);
                }
            }
        }
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    out->ok = 1;
}

std::optional<GreyImage> pngThumbnail(FILE* file, int maxPixel) {
    PngRead read;
    readPng(file, maxPixel, &read);
    const DecodeShare share = DecodeShare::adopt(read.reserved);
    if (!read.ok) return std::nullopt;
    GreyImage image{read.thumbWidth, read.thumbHeight,
                    std::vector<uint8_t>(static_cast<size_t>(read.thumbWidth) * static_cast<size_t>(read.thumbHeight))};
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = read.counts[i] ? static_cast<uint8_t>((read.sums[i] + read.counts[i] / 2) / read.counts[i]) : 255;
    std::free(read.sums);
    std::free(read.counts);
    std::free(read.row);
    std::free(read.cellOfColumn);
    return image;
}

}  // namespace tesset::platform::detail

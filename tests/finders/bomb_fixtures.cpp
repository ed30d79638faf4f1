/*
 * Builds picture files, many of them byte by byte, whose declared size or decoding work is far
 * larger than their own length. Small helpers write numbers, bits, chunks and boxes, and the
 * builders join these into JPEG, PNG, WebP and HEIF data returned as strings. Encoders from
 * libwebp, libheif and ffmpeg step in where real coded data or a container is needed. Lengths,
 * checksums and offsets have to agree with the bytes around them, or a decoder would give up
 * before reaching the costly part.
 */
#include "tests/finders/bomb_fixtures.h"

#include "core/foundation/process_runner.h"
#include "tests/support/temp_dir.h"

#include <libheif/heif.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tesset::testing {

namespace {

// Lowest byte first, as WebP stores its sizes: 300 in 4 bytes becomes 2C 01 00 00. Bits beyond the
// given width are dropped.
void littleEndian(std::string& to, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A lossless WebP bit stream: values are packed from the lowest bit up.
struct Bits {
    std::string data;
    uint64_t pending = 0;
    int count = 0;

    // Between calls fewer than 8 bits wait in `pending`, with `count` telling how many. The value
    // must fit in n bits, since higher ones would mix with what is put next. For example, 1 in 1
    // bit and then 5 in 3 bits leaves 1 | 5 << 1 = 11 with 4 bits waiting.
    void put(uint64_t value, int n) {
        pending |= value << count;
        count += n;
        while (count >= 8) {
            data += static_cast<char>(pending & 0xff);
            pending >>= 8;
            count -= 8;
        }
    }
    // A prefix code's symbol, its bits from the highest.
    void code(unsigned symbol, int length) {
        // Numbers go in from the lowest bit, but a reader follows a prefix code from its top bit.
        // Symbol 6 of length 3 is therefore put as 1, 1, 0.
        for (int bit = length - 1; bit >= 0; --bit) put((symbol >> bit) & 1, 1);
    }
    // A code of one symbol: it costs no bits to read.
    void singleSymbol() { put(0b0001, 4); }  // simple, one symbol, of 1 bit, symbol 0
    // A normal code giving the first `literals` of `alphabet` symbols 8 bits each, the rest none:
    // its code-length code has two symbols of 1 bit, 0 and 8 (the twelfth in the stored order).
    void eightBitLiterals(int alphabet, int literals) {
        // A 0 bit announces a normal code, as opposed to the simple one above.
        put(0, 1);
        // The count of code lengths is stored less 4, so 12 is written as 8. Twelve are needed to
        // reach length 8 in the stored order.
        put(12 - 4, 4);
        static const int order[12] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8};
        for (int symbol : order) put(symbol == 0 || symbol == 8 ? 1 : 0, 3);
        put(0, 1);  // every symbol of the alphabet has its length
        // Of the two 1-bit codes, 0 stands for length 0 and 1 for length 8. With 256 literals the
        // 8-bit codes are used up exactly, and symbol s gets the code s, so a byte can later be
        // written as its own value.
        for (int s = 0; s < alphabet; ++s) put(s < literals ? 1 : 0, 1);
    }
    std::string finished(size_t padding) {
        // Pushes out the last partial byte: with 3 bits waiting, 7 more make 10, so one byte goes
        // out and the 2 zero bits left are dropped. With none waiting, no byte is added.
        put(0, 7);
        return data + std::string(padding, '\0');
    }
};

std::string riff(const std::string& chunks) {
    std::string out = "RIFF";
    // The size leaves out the first 8 bytes but counts the 4 of "WEBP".
    littleEndian(out, 4 + chunks.size(), 4);
    return out + "WEBP" + chunks;
}

std::string webpChunk(const std::string& type, const std::string& data) {
    std::string out = type;
    littleEndian(out, data.size(), 4);
    out += data;
    // Chunks start at even offsets. The filler byte isn't counted in the size: 5 bytes of data say
    // 5 and take up 6.
    if (data.size() % 2) out += '\0';
    return out;
}

// Compresses the given number of zero bytes without ever holding them all: the same 1 MiB block is
// fed again and again, and output is collected 64 KiB at a time.
void deflateInto(std::string& packed, uint64_t zeros) {
    std::string input(size_t{1} << 20, '\0'), out(size_t{1} << 16, '\0');
    z_stream stream{};
    deflateInit(&stream, 9);
    for (uint64_t left = zeros; left > 0 || stream.avail_in > 0;) {
        if (stream.avail_in == 0) {
            stream.next_in = reinterpret_cast<Bytef*>(input.data());
            // The smaller value is taken in 64 bits before narrowing, so totals beyond 4 GiB still
            // work with zlib's 32-bit counter.
            stream.avail_in = static_cast<uInt>(std::min<uint64_t>(left, input.size()));
            left -= stream.avail_in;
        }
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_NO_FLUSH);
        packed.append(out.data(), out.size() - stream.avail_out);
    }
    // One call may not have room for all that zlib still holds, so finishing is repeated with an
    // emptied buffer until the end of the stream is reported.
    for (int done = Z_OK; done != Z_STREAM_END;) {
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        done = deflate(&stream, Z_FINISH);
        packed.append(out.data(), out.size() - stream.avail_out);
    }
    deflateEnd(&stream);
}

}  // namespace

// Highest byte first, the order of JPEG, PNG and HEIF: 67 in 2 bytes becomes 00 43.
void bigEndian(std::string& to, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) to += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The side is stored in 2 bytes, so it can be at most 65535. A scan costs the same few bytes
// whatever the side is, 14 for one component, while a decoder has to go over the whole picture for
// it.
std::string progressiveJpeg(int side, int components, int scans) {
    std::string out = "\xFF\xD8";
    out += "\xFF\xDB";
    // The length counts itself, one byte for the table's number and 64 entries: 2 + 1 + 64.
    bigEndian(out, 67, 2);
    out += std::string(1, '\0') + std::string(64, '\x01');
    out += "\xFF\xCA";  // progressive, arithmetic coding
    // Eight bytes are fixed: length, precision, height, width and component count. Each component
    // adds its number, its sampling and its table, so three give 17.
    bigEndian(out, 8 + 3 * static_cast<uint64_t>(components), 2);
    out += '\x08';
    bigEndian(out, static_cast<uint64_t>(side), 2);
    bigEndian(out, static_cast<uint64_t>(side), 2);
    out += static_cast<char>(components);
    for (int id = 1; id <= components; ++id) out += std::string{static_cast<char>(id), '\x11', '\0'};
    for (int scan = 0; scan < scans; ++scan) {
        out += "\xFF\xDA";
        // Here six bytes are fixed and each component adds two, so three components give 12.
        bigEndian(out, 6 + 2 * static_cast<uint64_t>(components), 2);
        out += static_cast<char>(components);
        for (int id = 1; id <= components; ++id) out += std::string{static_cast<char>(id), '\0'};
        out += std::string(3, '\0');  // DC only, first pass at full precision: the same scan again is no error
        out += std::string(4, '\0');
    }
    out += "\xFF\xD9";
    return out;
}

std::string refiningJpeg(int side, int components) {
    // Reuses the headers with no scans at all, then takes off the two-byte end marker so that
    // scans can follow.
    std::string out = progressiveJpeg(side, components, 0);
    out.resize(out.size() - 2);  // its end
    // Fourteen scans, each dropping the shift by one bit as refinement requires. The first gives
    // 13 with no earlier scan; the next packs 13 and 12 into one byte, 0xDC; the last packs 1 and
    // 0.
    for (int precision = 13; precision >= 0; --precision) {
        out += "\xFF\xDA";
        bigEndian(out, 6 + 2 * static_cast<uint64_t>(components), 2);
        out += static_cast<char>(components);
        for (int id = 1; id <= components; ++id) out += std::string{static_cast<char>(id), '\0'};
        out += std::string{'\0', '\0'};  // Ss and Se: DC only
        // Ah and Al: the first scan at 13 bits off, each later one a bit finer.
        out += static_cast<char>(precision == 13 ? 13 : (precision + 1) << 4 | precision);
        out += std::string(4, '\0');
    }
    return out + "\xFF\xD9";
}

std::string withComment(const std::string& jpeg, size_t bytes) {
    std::string comments;
    while (bytes > 0) {
        // A segment's length has 2 bytes and counts itself, so a long comment is split. 130000
        // bytes become parts of 60000, 60000 and 10000, each with 4 bytes in front.
        const size_t part = std::min<size_t>(bytes, 60000);
        comments += "\xFF\xFE";
        bigEndian(comments, part + 2, 2);
        comments += std::string(part, 'c');
        bytes -= part;
    }
    // The comments go right behind the start marker, which has to stay first. With no bytes asked
    // for, the picture comes back unchanged.
    return jpeg.substr(0, 2) + comments + jpeg.substr(2);
}

std::string progressiveHuffmanJpeg(int side) {
    std::string out = "\xFF\xD8";
    out += "\xFF\xDB";
    bigEndian(out, 67, 2);
    out += std::string(1, '\0') + std::string(64, '\x01');
    out += "\xFF\xC2";  // progressive, Huffman coding
    bigEndian(out, 11, 2);
    out += '\x08';
    bigEndian(out, static_cast<uint64_t>(side), 2);
    bigEndian(out, static_cast<uint64_t>(side), 2);
    out += std::string{'\x01', '\x01', '\x11', '\0'};
    out += "\xFF\xC4";  // one DC code: a 0 bit for "no change"
    // Length, table number, a count for each of the 16 code lengths, and the single symbol: 20
    // bytes.
    bigEndian(out, 2 + 1 + 16 + 1, 2);
    // The first count says there is one code of 1 bit, the other fifteen are zero, and its symbol
    // is 0.
    out += std::string{'\0', '\x01'} + std::string(15, '\0') + std::string(1, '\0');
    out += "\xFF\xDA";
    bigEndian(out, 8, 2);
    out += std::string{'\x01', '\x01', '\0', '\0', '\0', '\0'};
    // A block of 8 × 8 pixels takes one bit. A side of 8000 has 1,000,000 blocks, which is 125,000
    // bytes, and one more to be over the end.
    out += std::string(static_cast<size_t>(side) * static_cast<size_t>(side) / 64 / 8 + 1, '\0');
    out += "\xFF\xD9";
    return out;
}

std::string pngChunk(const std::string& type, const std::string& data) {
    std::string out;
    bigEndian(out, data.size(), 4);
    const std::string body = type + data;
    out += body;
    // The checksum covers the type and the data but not the length in front, which counts the data
    // alone.
    bigEndian(out, crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())), 4);
    return out;
}

// A zero byte serves both as the "no filter" mark of a row and as eight black pixels, so the whole
// picture is one run of zeros. Padding goes behind the end chunk, outside the picture.
std::string flatPng(uint32_t side, bool interlaced, size_t padding) {
    std::string header;
    bigEndian(header, side, 4);
    bigEndian(header, side, 4);
    header += std::string{'\x01', '\0', '\0', '\0', static_cast<char>(interlaced ? 1 : 0)};  // 1 bit grey
    uint64_t raw = 0;
    if (interlaced) {
        // An interlaced picture is stored as seven smaller ones, whose rows each have a filter
        // byte of their own. The raw size must match, or the data would end too early for the
        // decoder.
        for (int pass = 0; pass < 7; ++pass)
            raw += uint64_t{PNG_PASS_ROWS(side, pass)} * (1 + (PNG_PASS_COLS(side, pass) + 7) / 8);
    } else {
        // A row is its filter byte and its pixels packed by eight. A side of 30000 gives 3751
        // bytes a row and 112,530,000 in all.
        raw = uint64_t{side} * (1 + (side + 7) / 8);
    }
    std::string packed;
    deflateInto(packed, raw);
    return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", header) + pngChunk("IDAT", packed) + pngChunk("IEND", "") +
           std::string(padding, '\0');
}

std::string losslessWebp(int width, int height) {
    Bits bits;
    bits.put(0x2f, 8);
    // Sizes are stored less one in 14 bits, so a side may be 1 to 16384.
    bits.put(static_cast<uint64_t>(width - 1), 14);
    bits.put(static_cast<uint64_t>(height - 1), 14);
    bits.put(0, 4);  // no alpha, version 0
    bits.put(0, 3);  // no transform, no colour cache, no meta prefix codes
    // The codes for green, red, blue, alpha and distance have one symbol each, so pixels take no
    // bits. The file is 44 bytes long for any allowed size.
    for (int code = 0; code < 5; ++code) bits.singleSymbol();
    return riff(webpChunk("VP8L", bits.finished(16)));
}

std::string losslessWebpOfManyGroups() {
    constexpr int side = 1024, groups = 65536;
    Bits bits;
    bits.put(0x2f, 8);
    bits.put(side - 1, 14);
    bits.put(side - 1, 14);
    bits.put(0, 4);
    bits.put(0, 1);  // no transform
    bits.put(0, 1);  // no colour cache
    bits.put(1, 1);  // meta prefix codes: an entropy image of 256 × 256, a group for each 4 × 4 block
    // The block size is stored less 2 as a power of two: 0 means 4 pixels, and 1024 / 4 gives the
    // 256 of the entropy image.
    bits.put(0, 3);
    bits.put(0, 1);  // the entropy image: no colour cache, green and red 8 bits each
    // Green shares its alphabet with 24 length prefixes. They get no code, as no pixel here is a
    // copy of earlier ones.
    bits.eightBitLiterals(256 + 24, 256);
    bits.eightBitLiterals(256, 256);
    for (int code = 0; code < 3; ++code) bits.singleSymbol();
    // Names each group once. Green comes before red in a pixel's bits, so the low byte of the
    // number goes first.
    for (unsigned group = 0; group < groups; ++group) {  // group number = red << 8 | green
        bits.code(group & 0xff, 8);
        bits.code(group >> 8, 8);
    }
    // Five codes for each of 65536 groups, 4 bits apiece: 163,840 bytes of code descriptions that
    // must be read before the first pixel.
    for (int code = 0; code < 5 * groups; ++code) bits.singleSymbol();
    return riff(webpChunk("VP8L", bits.finished(16)));
}

std::string lossyWebpWithAlpha(int side) {
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) throw std::runtime_error("libwebp");
    config.method = 0;
    config.quality = 5;
    picture.width = side;
    picture.height = side;
    // Takes the planes below as they are, without a conversion from RGB. Chroma has half the side,
    // rounded up.
    picture.use_argb = 0;
    if (!WebPPictureAlloc(&picture)) throw std::runtime_error("no memory for the picture");
    std::memset(picture.y, 128, static_cast<size_t>(picture.y_stride) * static_cast<size_t>(side));
    std::memset(picture.u, 128, static_cast<size_t>(picture.uv_stride) * static_cast<size_t>((side + 1) / 2));
    std::memset(picture.v, 128, static_cast<size_t>(picture.uv_stride) * static_cast<size_t>((side + 1) / 2));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool encoded = WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    // Copied before the writer's memory is cleared. The result is checked only after both are
    // released, so throwing leaves nothing behind.
    const std::string simple(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    if (!encoded || simple.size() < 20 || simple.compare(12, 4, "VP8 ") != 0) throw std::runtime_error("libwebp");
    // The alpha plane: lossless (its header's low bits), no filter, one green symbol (0) for every pixel.
    Bits alpha;
    alpha.put(0, 3);  // no transform, no colour cache, no meta prefix codes
    for (int code = 0; code < 5; ++code) alpha.singleSymbol();
    std::string extended;
    extended += '\x10';  // alpha
    extended += std::string(3, '\0');
    // The canvas is stored less one in 3 bytes and has to match the size of the picture inside.
    littleEndian(extended, static_cast<uint64_t>(side - 1), 3);
    littleEndian(extended, static_cast<uint64_t>(side - 1), 3);
    // Alpha has to come before the picture it belongs to. Dropping the first 12 bytes removes the
    // simple file's own header and keeps its picture chunk.
    return riff(webpChunk("VP8X", extended) + webpChunk("ALPH", "\x01" + alpha.finished(16)) + simple.substr(12));
}

namespace {

bool encodeHeif(const std::filesystem::path& path, int width, int height) {
    heif_image* image = nullptr;
    if (heif_image_create(width, height, heif_colorspace_YCbCr, heif_chroma_420, &image).code != heif_error_Ok)
        return false;
    heif_image_add_plane(image, heif_channel_Y, width, height, 8);
    heif_image_add_plane(image, heif_channel_Cb, (width + 1) / 2, (height + 1) / 2, 8);
    heif_image_add_plane(image, heif_channel_Cr, (width + 1) / 2, (height + 1) / 2, 8);
    int stride = 0;
    uint8_t* luma = heif_image_get_plane(image, heif_channel_Y, &stride);
    // Smooth waves between 28 and 228. Rows are addressed by stride, which may be wider than the
    // picture.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            luma[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x)] = static_cast<uint8_t>(
                128 + 100 * std::sin(3.0 * x / width * 3.14159) * std::cos(2.0 * y / height * 3.14159));
    // 128 is the neutral chroma value, so the picture is grey.
    for (heif_channel chroma : {heif_channel_Cb, heif_channel_Cr}) {
        uint8_t* plane = heif_image_get_plane(image, chroma, &stride);
        std::memset(plane, 128, static_cast<size_t>(stride) * static_cast<size_t>((height + 1) / 2));
    }
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    bool written = false;
    // The pointer stays null when no HEVC encoder is available, and the result is then false.
    if (encoder) {
        heif_encoder_set_lossy_quality(encoder, 20);
        heif_encoder_set_parameter(encoder, "preset", "ultrafast");
        written = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
                  heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    heif_image_release(image);
    return written;
}

}  // namespace

void writeHeif(const std::filesystem::path& path, int width, int height) {
    // In a child of its own: the HEVC encoder keeps blocks it never frees, which the leak checker
    // of the sanitizer build would hold against the test.
    const pid_t child = ::fork();
    // Leaves at once, without running the exit handlers or flushing the buffers copied from the
    // parent. The result travels back as the exit status.
    if (child == 0) ::_exit(encodeHeif(path, width, height) ? 0 : 1);
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("can't write the HEIF " + path.string());
}

namespace {

std::string box(const char* type, const std::string& contents) {
    std::string out;
    // The size counts its own 4 bytes and the 4 of the type, so an empty box says 8.
    bigEndian(out, 8 + contents.size(), 4);
    return out + type + contents;
}

// A full box: version and flags before its contents.
std::string fullBox(const char* type, int version, const std::string& contents) {
    std::string head;
    bigEndian(head, static_cast<uint64_t>(version) << 24, 4);
    return box(type, head + contents);
}

// The whole box of `type` found in `bytes` (its size 4 bytes before the name), or throws.
std::string boxIn(const std::string& bytes, const char* type) {
    // Looks for the first place with these four letters and doesn't walk the boxes, so that place
    // must be the box itself.
    const size_t at = bytes.find(type);
    if (at == std::string::npos || at < 4) throw std::runtime_error(std::string("no ") + type + " box");
    uint32_t size = 0;
    for (size_t i = at - 4; i < at; ++i) size = size << 8 | static_cast<uint8_t>(bytes[i]);
    // Sizes below 8 can't cover the box's own head, and a size past the end would return less than
    // it promises.
    if (size < 8 || at - 4 + size > bytes.size()) throw std::runtime_error(std::string("a cut ") + type + " box");
    return bytes.substr(at - 4, size);
}

}  // namespace

std::string tiledHeif(const std::string& tile, int columns, int rows, int width, int height) {
    // Items 1 to n are the tiles, item n + 1 the grid.
    const uint32_t tiles = static_cast<uint32_t>(columns) * static_cast<uint32_t>(rows);
    const uint32_t grid = tiles + 1;
    // The tile's coded data is used without its 8-byte head, because a new box is put around it at
    // the end.
    const std::string coding = boxIn(tile, "hvcC"), coded = boxIn(tile, "mdat").substr(8);
    const std::string tileSize = boxIn(tile, "ispe");
    // Built by a function of the data's offset, because the offset depends on how long this very
    // box is.
    const auto meta = [&](uint64_t dataAt) {
        std::string infos, locations, associations, references;
        bigEndian(infos, grid, 2);
        bigEndian(locations, grid, 2);
        bigEndian(associations, grid, 4);
        bigEndian(references, grid, 2);
        bigEndian(references, tiles, 2);
        for (uint32_t item = 1; item <= grid; ++item) {
            const bool isGrid = item == grid;
            std::string info;
            bigEndian(info, item, 2);
            bigEndian(info, 0, 2);
            infos += fullBox("infe", 2, info + (isGrid ? "grid" : "hvc1") + std::string(1, '\0'));
            // Item, construction method (1: the grid's description in idat), data reference, one extent.
            bigEndian(locations, item, 2);
            bigEndian(locations, isGrid ? 1 : 0, 2);
            bigEndian(locations, 0, 2);
            bigEndian(locations, 1, 2);
            // All tiles point at the same stretch of the file, so the coded data is stored once
            // however large the grid is. The grid's own 8 bytes start at 0 of the description box.
            bigEndian(locations, isGrid ? 0 : dataAt, 4);
            bigEndian(locations, isGrid ? 8 : coded.size(), 4);
            // Tiles: the coding (essential) and their size; the grid: its size.
            bigEndian(associations, item, 2);
            // A count, then property numbers in the order they are stored below: 1 the coding, 2
            // the tile size, 3 the grid size. The high bit in 0x81 marks the coding as essential.
            associations += isGrid ? std::string("\x01\x03", 2) : std::string("\x02\x81\x02", 3);
            if (!isGrid) bigEndian(references, item, 2);
        }
        std::string gridSize, description;
        bigEndian(gridSize, static_cast<uint64_t>(width), 4);
        bigEndian(gridSize, static_cast<uint64_t>(height), 4);
        // Version, flags (16-bit sizes), rows - 1, columns - 1, width, height.
        bigEndian(description, 0, 2);
        // Rows and columns are stored less one in a byte each, so 256 is the most either can be.
        bigEndian(description, static_cast<uint64_t>(rows - 1), 1);
        bigEndian(description, static_cast<uint64_t>(columns - 1), 1);
        bigEndian(description, static_cast<uint64_t>(width), 2);
        bigEndian(description, static_cast<uint64_t>(height), 2);
        std::string primary, handler(4, '\0');
        bigEndian(primary, grid, 2);
        handler += "pict" + std::string(13, '\0');
        // Offsets and lengths of 4 bytes, no base offset or index.
        return fullBox("meta", 0,
                       fullBox("hdlr", 0, handler) + fullBox("pitm", 0, primary) + fullBox("iinf", 0, infos) +
                           fullBox("iloc", 1, std::string("\x44\x00", 2) + locations) + box("idat", description) +
                           box("iprp", box("ipco", coding + tileSize + fullBox("ispe", 0, gridSize)) +
                                           fullBox("ipma", 0, associations)) +
                           fullBox("iref", 0, box("dimg", references)));
    };
    std::string file = box("ftyp", std::string("heic") + std::string(4, '\0') + "mif1heic");
    // A first pass with offset 0 gives the length, which stays the same because offsets take 4
    // bytes whatever their value. The 8 is the head of the data box.
    const uint64_t dataAt = file.size() + meta(0).size() + 8;
    return file + meta(dataAt) + box("mdat", coded);
}

void writeMotionJpegMovie(const std::filesystem::path& path, const std::string& jpeg) {
    const std::filesystem::path frame = path.string() + ".jpg";
    writeText(frame, jpeg);
    // Copying the stream puts the JPEG into the movie as it is; encoding it anew would lose the
    // structure it was built for.
    const ProcessResult muxed = ProcessRunner().run(
        "/usr/bin/ffmpeg",
        {"-v", "error", "-nostdin", "-y", "-f", "image2", "-c:v", "mjpeg", "-i", frame.string(), "-c:v", "copy", "-f",
         "mov", path.string()},
        60);
    // Removed before the result is looked at, so a failed run doesn't leave the frame behind.
    std::filesystem::remove(frame);
    if (!muxed.succeeded()) throw std::runtime_error("ffmpeg couldn't write " + path.string() + ": " + muxed.stderrBytes);
}

}  // namespace tesset::testing

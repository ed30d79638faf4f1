#include "core/foundation/json_io.h"

#include "core/foundation/error.h"
#include "platform/bounded_file.h"
#include "platform/file_operations.h"

#include <nlohmann/json.hpp>

#include <new>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset::JsonIO {

std::string encode(const nlohmann::json& value) {
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Compact JSON holds "/" only inside strings; each is written as "\/", the stored form of these files.
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

namespace {

// Length of the well-formed UTF-8 sequence that starts with the byte at `i` (0x80 or above), or 0
// when it isn't one: overlong forms, surrogates and code points past U+10FFFF are not.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > s.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

// What each byte becomes inside a JSON string: the bytes it adds when escaped (1 for a two-character
// escape, 5 for \u00XX), or `lead` for a byte of a multi-byte sequence, checked on its own.
constexpr unsigned char lead = 0x80;
constexpr std::array<unsigned char, 256> escapeTable = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 5;
    for (unsigned char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\', '/'}) table[c] = 1;
    for (int c = 0x80; c < 0x100; ++c) table[c] = lead;
    return table;
}();

char shortEscape(unsigned char c) {
    switch (c) {
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        default: return static_cast<char>(c);  // '"', '\\' and '/' stand for themselves
    }
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
    // Sized first, then written in place: paths carry an escape at every "/", and growing the text
    // piece by piece costs more than the escaping.
    std::size_t extra = 0;
    unsigned char seen = 0;
    for (char c : text) {
        const unsigned char kind = escapeTable[static_cast<unsigned char>(c)];
        seen |= kind;
        extra += kind & 7;
    }
    if (seen & lead) {
        for (std::size_t i = 0; i < text.size();) {
            if (static_cast<unsigned char>(text[i]) < 0x80) {
                ++i;
                continue;
            }
            const std::size_t length = utf8Length(text, i);
            if (length == 0) {
                // Rare: the replacing is left to the encoder, so both forms stay byte for byte alike.
                out += encode(nlohmann::json(std::string(text)));
                return;
            }
            i += length;
        }
    }
    const std::size_t start = out.size();
    out.resize(start + text.size() + extra + 2);
    char* to = out.data() + start;
    *to++ = '"';
    if (extra == 0) {
        std::memcpy(to, text.data(), text.size());
        to += text.size();
    } else {
        static constexpr char hex[] = "0123456789abcdef";
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            switch (escapeTable[byte] & 7) {
                case 0: *to++ = c; break;
                case 1:
                    *to++ = '\\';
                    *to++ = shortEscape(byte);
                    break;
                default:
                    std::memcpy(to, "\\u00", 4);
                    to[4] = hex[byte >> 4];
                    to[5] = hex[byte & 0xF];
                    to += 6;
            }
        }
    }
    *to = '"';
}

std::string& ObjectText::key(std::string_view name) {
    out_.push_back(empty_ ? '{' : ',');
    empty_ = false;
    out_.push_back('"');
    out_.append(name);
    out_ += "\":";
    return out_;
}

void ObjectText::close() {
    if (empty_) out_.push_back('{');
    out_.push_back('}');
}

std::string encodePretty(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Whether arrays and objects nest past `limit`, counted outside strings in one pass without
// recursion: the parser's tree of 20 MB of "[" costs more than a gigabyte.
bool nestsTooDeeply(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '"':
            // To the closing quote, past escaped characters.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            break;
        case '[':
        case '{':
            if (++depth > limit) return true;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

}  // namespace

std::optional<nlohmann::json> decodeState(std::string_view text) {
    if (nestsTooDeeply(text, maximumDepth)) return std::nullopt;
    try {
        auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (parsed.is_discarded()) return std::nullopt;
        return parsed;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // A length past what a string can hold: the text itself is wrong.
        return std::nullopt;
    }
}

std::optional<nlohmann::json> decode(std::string_view text) {
    try {
        return decodeState(text);
    } catch (const std::bad_alloc&) {
        return std::nullopt;  // unreadable like any other here
    }
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    return platform::BoundedFile::read(path);
}

std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t limit) {
    return platform::BoundedFile::read(path, limit);
}

std::optional<nlohmann::json> readJson(const std::filesystem::path& path, std::size_t limit) {
    auto bytes = readFile(path, limit);
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

// Writes all of `bytes`, again after an interruption; 0, or the errno of the write that failed.
static int writeWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

static std::string describe(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " \"" + path.string() + "\": " + std::strerror(error) + ".";
}

void appendToFile(const std::filesystem::path& path, std::string_view bytes) { appendToFile(path, bytes, false); }

void appendToFile(const std::filesystem::path& path, std::string_view bytes, bool syncToDisk) {
    // Read and write, to see the last byte; never through a final link, never blocking on a FIFO.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw Error(describe("Couldn't write to", path, errno));
    auto fail = [&](int error) {
        ::close(fd);
        throw Error(describe("Couldn't write to", path, error));
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail(errno);
    if (!S_ISREG(info.st_mode)) fail(EINVAL);
    // A last line cut short would swallow the first new one: it starts on a line of its own.
    std::string joined;
    if (info.st_size > 0) {
        char last = '\n';
        ssize_t got;
        do {
            got = ::pread(fd, &last, 1, info.st_size - 1);
        } while (got < 0 && errno == EINTR);
        if (got == 1 && last != '\n') {
            joined.reserve(bytes.size() + 1);
            joined.push_back('\n');
            joined.append(bytes);
            bytes = joined;
        }
    }
    if (const int error = writeWhole(fd, bytes)) fail(error);
    if (syncToDisk && ::fdatasync(fd) != 0) fail(errno);
    ::close(fd);
}

std::size_t forEachJsonLine(const std::filesystem::path& path, const std::function<bool(nlohmann::json&&)>& each) {
    std::size_t passedOver = 0;
    try {
        const auto tooLong = platform::BoundedFile::readLines(
            path, maximumLineBytes, platform::BoundedFile::Links::follow, [&](std::string_view line) {
                auto json = decode(line);
                if (!json || !each(std::move(*json))) ++passedOver;
            });
        return passedOver + tooLong.value_or(0);
    } catch (const std::exception&) {
        // Out of memory: what was read stays with the caller.
        return passedOver;
    }
}

std::vector<nlohmann::json> readJsonLines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> lines;
    forEachJsonLine(path, [&](nlohmann::json&& json) {
        lines.push_back(std::move(json));
        return true;
    });
    return lines;
}

void createFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec && !std::filesystem::is_directory(folder)) {
        throw Error("Couldn't create the folder \"" + folder.string() + "\": " + ec.message() + ".");
    }
}

void writeAtomically(const std::filesystem::path& path, std::string_view bytes) { writeAtomically(path, bytes, true); }

void writeAtomically(const std::filesystem::path& path, std::string_view bytes, bool syncToDisk) {
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    std::string tmpl = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throw Error(describe("Couldn't write", path, errno));
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw Error(describe("Couldn't write", path, error));
    };
    ::fchmod(fd, 0644);
    if (const int error = writeWhole(fd, bytes)) fail(error);
    if (syncToDisk && ::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(tmpl.c_str());
        throw Error(describe("Couldn't write", path, error));
    }
    // Exchanging with the old file, rather than renaming over it, keeps ext4 from flushing the new
    // data first; the old contents then lie under the temporary name and are removed.
    if (!syncToDisk) {
        try {
            platform::FileOperations::swap(tmpl, path);
            ::unlink(tmpl.c_str());
            return;
        } catch (const platform::FileOperationError&) {
            // No old file to exchange with: a plain rename below.
        }
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(tmpl.c_str());
        throw Error(describe("Couldn't write", path, error));
    }
    if (!syncToDisk) return;
    int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
}

bool syncToDisk(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info {};
    bool synced = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) return false;
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return false;
    synced = ::fsync(dirfd) == 0;
    ::close(dirfd);
    return synced;
}

}  // namespace tesset::JsonIO

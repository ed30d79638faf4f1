/*
 * Turns paths into file URL text and back. On the way out, string adds the folder slash and then
 * escapes the path; on the way in, parse takes off the scheme and host, decodes, and only then
 * looks for a NUL and trims slashes, so it judges the decoded characters. Whatever
 * percentEncodePath writes, percentDecode restores byte for byte.
 */
#include "core/foundation/file_url.h"

namespace tesset::FileURL {

static bool keepsAsIs(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(':
        case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/':
            return true;
        default:
            return false;
    }
}

std::string percentEncodePath(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    // Works on bytes, so "é" in UTF-8 (C3 A9) becomes "%C3%A9". The unsigned type keeps c >> 4
    // within 0 to 15 for bytes above 0x7F; a negative value would index outside the digits.
    for (unsigned char c : path) {
        if (keepsAsIs(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: "%4" fails the whole text (0 + 2 >= 2), while "%41" gives 4 *
        // 16 + 1 = 65, an "A".
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = value(text[i + 1]), lo = value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string string(std::string_view path, bool isDirectory) {
    std::string p(path);
    if (isDirectory && (p.empty() || p.back() != '/')) p += '/';
    return "file://" + percentEncodePath(p);
}

std::string string(const std::filesystem::path& path, bool isDirectory) {
    return string(std::string_view(path.native()), isDirectory);
}

std::optional<Parsed> parse(std::string_view text) {
    std::string_view rest;
    if (text.starts_with("file://")) {
        rest = text.substr(7);
        // Drops the nine letters of "localhost" but keeps the slash after them; any other host
        // fails the next check.
        if (rest.starts_with("localhost/")) rest = rest.substr(9);
        if (!rest.starts_with("/")) return std::nullopt;
    } else if (text.starts_with("/")) {
        rest = text;
    } else {
        return std::nullopt;
    }
    auto decoded = percentDecode(rest);
    // A NUL ("%00") would cut the path short in every system call, so it names no file.
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    Parsed parsed;
    // The root "/" is one character long, so it keeps its slash and isDirectory stays false.
    parsed.isDirectory = decoded->size() > 1 && decoded->back() == '/';
    while (decoded->size() > 1 && decoded->back() == '/') decoded->pop_back();
    parsed.path = *decoded;
    return parsed;
}

}  // namespace tesset::FileURL

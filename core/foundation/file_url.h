#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tesset::FileURL {

// The text form of a file URL as stored in JSON: "file://" and the percent-encoded path,
// with a trailing "/" for a folder.
std::string string(std::string_view path, bool isDirectory = false);
std::string string(const std::filesystem::path& path, bool isDirectory = false);
inline std::string string(const std::string& path, bool isDirectory = false) {
    return string(std::string_view(path), isDirectory);
}
inline std::string string(const char* path, bool isDirectory = false) {
    return string(std::string_view(path), isDirectory);
}

struct Parsed {
    std::string path;          // decoded, without the trailing "/"
    bool isDirectory = false;  // the text ended in "/"
};
// Accepts "file://" URLs (with an empty or "localhost" host) and plain absolute paths; absent otherwise,
// also when the path would hold a NUL character.
std::optional<Parsed> parse(std::string_view text);

std::string percentEncodePath(std::string_view path);
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace tesset::FileURL

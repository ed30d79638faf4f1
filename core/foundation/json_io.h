#pragma once
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {


namespace JsonIO {
// The shared encoder of every JSON state file: compact, keys sorted, each "/" written as "\/",
// invalid UTF-8 replaced (never a throw). Dates are written by the records themselves with
// IsoDate::format. Readers accept "/" and "\/" alike.
std::string encode(const nlohmann::json& value);
// Appends `text` as one JSON string exactly as `encode` writes it ("/" as "\/", invalid UTF-8
// replaced the same way), for writers of large records that build no JSON tree.
void appendString(std::string& out, std::string_view text);
// Writes one object straight into `out` in the form `encode` gives its tree. The caller gives the
// keys in sorted order (the order `encode` writes them in); they need no escaping.
class ObjectText {
public:
    explicit ObjectText(std::string& out) : out_(out) {}
    // Starts the member `name`; the caller appends its value to the returned text.
    std::string& key(std::string_view name);
    void string(std::string_view name, std::string_view value) { appendString(key(name), value); }
    void integer(std::string_view name, int64_t value) { key(name) += std::to_string(value); }
    void unsignedInteger(std::string_view name, uint64_t value) { key(name) += std::to_string(value); }
    void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
    // Ends the object; an object without members is "{}".
    void close();

private:
    std::string& out_;
    bool empty_ = true;
};
// The readable form for people and scripts: indented, keys sorted, "/" left as it is, invalid
// UTF-8 replaced (never a throw). The update feed and the command-line envelope use it.
std::string encodePretty(const nlohmann::json& value);
// Arrays and objects nested deeper than this are refused by `decode`.
inline constexpr std::size_t maximumDepth = 128;
// The most a small state file (settings, schedule, reminder, holding or reinstall state) holds.
inline constexpr std::size_t smallFileLimit = 1024 * 1024;
// Parses; absent on any syntax error, nesting past `maximumDepth` or running out of memory.
// Never throws.
std::optional<nlohmann::json> decode(std::string_view text);
// The same for a state file, where absent sets the file aside: running out of memory says nothing
// of the file, so it throws std::bad_alloc instead (see StateFile::decoded).
std::optional<nlohmann::json> decodeState(std::string_view text);

// Reads a whole regular file through the bounded reader (platform/bounded_file.h): a link is
// followed, a FIFO or device is never read, and a file over its default limit (or `limit`) is
// unreadable.
std::optional<std::string> readFile(const std::filesystem::path& path);
std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t limit);
// readFile, then decode: absent when either fails. Never throws.
std::optional<nlohmann::json> readJson(const std::filesystem::path& path, std::size_t limit);
// Temp file in the same folder, write, fsync, rename over the target. On failure the old file is
// left as it was and tesset::Error is thrown with a sentence.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes);
// The same without waiting for the disk: readers still see the old file or the whole new one, also
// after the writing process is killed, but a power cut may lose the new file.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes, bool syncToDisk);
// Makes a file written without waiting for the disk durable: the file's data, then its folder's
// entry. False when either can't be flushed (or the file can't be opened as a regular file).
bool syncToDisk(const std::filesystem::path& path);
// Appends lines to the file (created with mode 0644 when missing) in one O_APPEND write, so the
// lines of concurrent writers never overwrite each other. A link or anything but a regular file in
// its place is refused; when the file's last line was cut short, a line feed goes first so the new
// lines stand on their own. Throws tesset::Error with a sentence.
void appendToFile(const std::filesystem::path& path, std::string_view bytes);
// The same, with the file's data on disk before it returns when `syncToDisk`.
void appendToFile(const std::filesystem::path& path, std::string_view bytes, bool syncToDisk);
// A line of a JSON-lines file longer than this is passed over unread.
inline constexpr std::size_t maximumLineBytes = 1024 * 1024;
// Reads a JSON-lines file as a stream, however large: `each` gets every non-empty line that parses,
// in file order, and answers whether it could use it. Returns the count of lines passed over (too
// long, not JSON or not used); 0 when the file can't be read. Never throws.
std::size_t forEachJsonLine(const std::filesystem::path& path, const std::function<bool(nlohmann::json&&)>& each);
// Every non-empty line of the file that parses as JSON, in file order; empty when the file can't be read.
std::vector<nlohmann::json> readJsonLines(const std::filesystem::path& path);
// Creates the folder and its parents (an existing folder is fine); throws tesset::Error.
void createFolder(const std::filesystem::path& folder);
}  // namespace JsonIO

}  // namespace tesset

/*
 * Answers which type families a file extension belongs to, from a fixed in-memory table. A query
 * first counts itself in a process-wide atomic, then searches the table and returns a copy of the
 * matching set, or nothing. The table is built by the first query and only read afterwards, so
 * concurrent queries need no lock. Implied families are written out in the rows, because nothing
 * derives them at lookup.
 */
#include "platform/uniform_types.h"

#include <atomic>
#include <map>
#include <string>

namespace tesset::platform::UniformTypes {

namespace {

// A bare tally that orders no other data, so relaxed access is enough.
std::atomic<uint64_t> asked{0};

using F = Family;

// The transparent comparator lets find take a string_view without building a string for each
// query.
const std::map<std::string, std::set<Family>, std::less<>>& table() {
    static const std::map<std::string, std::set<Family>, std::less<>> types = [] {
        std::map<std::string, std::set<Family>, std::less<>> t;
        const auto add = [&](std::initializer_list<const char*> extensions, std::set<Family> families) {
            // Assignment, not merging: an extension listed in two rows would keep only the later
            // row's families.
            for (const char* e : extensions) t[e] = families;
        };
        add({"mov", "mp4", "m4v", "avi", "mkv", "mpg", "mpeg", "3gp", "webm", "wmv", "flv", "mts"}, {F::movie});
        add({"mp3", "m4a", "wav", "aif", "aiff", "aifc", "flac", "aac", "caf", "ogg", "opus", "wma", "mid",
             "midi", "m4b", "m4p"},
            {F::audio});
        add({"jpg", "jpeg", "png", "gif", "heic", "heif", "tif", "tiff", "bmp", "webp", "psd", "ico", "icns",
             "raw", "cr2", "nef", "arw", "dng", "svg", "avif"},
            {F::image});
        add({"zip", "gz", "gzip", "tar", "tgz", "bz2", "xz", "7z", "z", "lz", "lzma", "zst", "rar", "cpio"},
            {F::archive});
        add({"dmg", "iso", "cdr", "toast", "sparseimage"}, {F::diskImage});
        add({"pdf"}, {F::pdf, F::compositeContent});
        add({"key", "ppt", "pptx", "odp"}, {F::presentation, F::compositeContent});
        add({"numbers", "xls", "xlsx", "ods"}, {F::spreadsheet, F::compositeContent});
        add({"pages", "doc", "docx", "odt", "wpd"}, {F::compositeContent});
        add({"rtf"}, {F::rtf, F::text});
        // Unlike rtf this is a folder on disk, hence package and composite content but not text.
        add({"rtfd"}, {F::rtf, F::compositeContent, F::package});
        add({"epub"}, {F::epub, F::compositeContent});
        add({"txt", "text", "md", "markdown", "csv", "tsv", "html", "htm", "xml", "json", "yaml", "yml", "ics",
             "vcf", "strings", "tex"},
            {F::text});
        add({"c", "h", "cc", "cpp", "cxx", "hpp", "hh", "m", "mm", "swift", "py", "js", "mjs", "ts", "java",
             "go", "rs", "rb", "sh", "bash", "zsh", "pl", "php", "kt", "cs", "lua", "r", "scala", "sql", "css"},
            {F::sourceCode, F::text});
        add({"log"}, {F::log, F::text});
        add({"exe", "com", "command", "tool"}, {F::executable});
        add({"app"}, {F::package, F::executable});
        add({"bundle", "framework", "plugin"}, {F::package});
        add({"ttf", "otf", "ttc", "woff", "woff2", "dfont"}, {F::font});
        add({"sqlite", "sqlite3", "db", "sql3"}, {F::database});
        return t;
    }();
    return types;
}

}  // namespace

// The match is exact, so the caller lowers the case first: "key" gives presentation and
// compositeContent, while "KEY" or ".key" gives nothing. Misses are counted too.
std::optional<std::set<Family>> conformances(std::string_view lowerExtension) {
    asked.fetch_add(1, std::memory_order_relaxed);
    const auto found = table().find(lowerExtension);
    if (found == table().end()) return std::nullopt;
    return found->second;
}

uint64_t lookups() { return asked.load(std::memory_order_relaxed); }

}  // namespace tesset::platform::UniformTypes

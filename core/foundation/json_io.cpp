#include "core/foundation/json_io.h"

#include "core/foundation/error.h"
#include "platform/bounded_file.h"
#include "platform/file_operations.h"

#include <nlohmann/json.hpp>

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

std::string encodePretty(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::json> decode(std::string_view text) {
    auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    return platform::BoundedFile::read(path);
}

static std::string describe(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " \"" + path.string() + "\": " + std::strerror(error) + ".";
}

void appendToFile(const std::filesystem::path& path, std::string_view bytes) {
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
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::vector<nlohmann::json> readJsonLines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> lines;
    auto bytes = readFile(path);
    if (!bytes) return lines;
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty()) continue;
        if (auto json = decode(line)) lines.push_back(std::move(*json));
    }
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
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<size_t>(n);
    }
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

}  // namespace tesset::JsonIO

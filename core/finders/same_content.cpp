#include "core/finders/same_content.h"

#include "core/foundation/cancel_flag.h"
#include "core/foundation/file_hasher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace tesset::SameContent {

ssize_t readAt(int fd, void* buffer, size_t size, off_t offset, off_t end) {
    char* const bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
        if (offset + static_cast<off_t>(done) == end) break;
    }
    return static_cast<ssize_t>(done);
}

std::vector<std::optional<std::string>> hashes(const std::vector<int>& files, const CancelFlag* cancel) {
    std::vector<std::optional<std::string>> found(files.size());
    const size_t chunk = FileHasher::readBytes();
    const std::unique_ptr<unsigned char[]> leading(new unsigned char[chunk]), other(new unsigned char[chunk]);
    std::vector<size_t> left(files.size());
    for (size_t i = 0; i < left.size(); ++i) left[i] = i;
    while (!left.empty()) {
        // The first file left leads; the others stay alike while every chunk reads the same.
        const size_t lead = left.front();
        std::vector<size_t> alike(left.begin() + 1, left.end()), parted;
        FileHasher::Sha256 digest;
        bool readable = true;
        for (off_t offset = 0;;) {
            if (cancel && cancel->isCancelled()) return std::vector<std::optional<std::string>>(files.size());
            const ssize_t n = readAt(files[lead], leading.get(), chunk, offset);
            if (n < 0 || !digest.add(leading.get(), static_cast<size_t>(n))) {
                readable = false;
                break;
            }
            std::vector<size_t> still;
            for (const size_t i : alike) {
                // A file that reads more or less here differs (it grew or shrank since it was listed).
                const ssize_t m = readAt(files[i], other.get(), chunk, offset);
                if (m == n && std::memcmp(leading.get(), other.get(), static_cast<size_t>(n)) == 0) still.push_back(i);
                else if (m >= 0) parted.push_back(i);  // one that can't be read stays without a hash
            }
            alike = std::move(still);
            offset += n;
            if (static_cast<size_t>(n) < chunk) break;
        }
        if (readable) {
            found[lead] = digest.finish();
            for (const size_t i : alike) found[i] = found[lead];
            left = std::move(parted);
        } else {
            // Without the leading file the others are compared again among themselves.
            left = std::move(alike);
            left.insert(left.end(), parted.begin(), parted.end());
        }
        std::sort(left.begin(), left.end());
    }
    return found;
}

}  // namespace tesset::SameContent

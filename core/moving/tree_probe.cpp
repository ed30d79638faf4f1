#include "core/moving/tree_probe.h"

#include <fts.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tesset::TreeProbe {

std::optional<bool> anyEntry(const std::filesystem::path& url, std::chrono::system_clock::time_point deadline,
                             const std::function<bool(std::string_view path)>& matches) {
    const std::string& path = url.native();
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    char* roots[] = {copy.data(), nullptr};
    FTS* walk = ::fts_open(roots, FTS_NOCHDIR | FTS_NOSTAT | FTS_PHYSICAL | FTS_XDEV, nullptr);
    if (walk == nullptr) return std::nullopt;

    std::optional<bool> answer;
    uint64_t count = 0;
    while (true) {
        FTSENT* entry = ::fts_read(walk);
        if (entry == nullptr) {
            answer = false;
            break;
        }
        if (matches(std::string_view(entry->fts_path, entry->fts_pathlen))) {
            answer = true;
            break;
        }
        if (++count % 2000 == 0 && std::chrono::system_clock::now() > deadline) break;
    }
    ::fts_close(walk);
    return answer;
}

}  // namespace tesset::TreeProbe

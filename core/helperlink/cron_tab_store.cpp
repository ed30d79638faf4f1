#include "core/helperlink/cron_tab_store.h"

#include "platform/bounded_file.h"

#include <cstring>

namespace tesset {

std::optional<CronTabStore::Plain> CronTabStore::readPlain(const std::string& path) {
    auto head = platform::BoundedFile::readHead(path, readLimit, platform::BoundedFile::Links::refuseFinal);
    if (!head) return std::nullopt;
    Plain plain{std::move(head->bytes), std::nullopt};
    if (head->error != 0) plain.failure = std::strerror(head->error);
    return plain;
}

}  // namespace tesset

/*
 * Makes run IDs from the local second and a random tail, and turns paths into text without
 * trailing slashes.
 */
#include "core/records/run_naming.h"

#include "core/foundation/text.h"
#include "core/foundation/uuid.h"

#include <ctime>

namespace tesset::RunNaming {

std::string makeRunID() { return makeRunID(std::chrono::system_clock::now()); }

std::string makeRunID(std::chrono::system_clock::time_point now) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string(stamp) + "-" + Text::asciiLowercased(Uuid::random().substr(0, 6));
}

std::string pathText(const std::filesystem::path& url) {
    // The root "/" keeps its one character, while "/a//" becomes "/a".
    std::string p = url.string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace tesset::RunNaming

#pragma once
#include <utility>

// Keeps cloud placeholder files from being downloaded while the engine measures. Linux has no
// such files, so here the switch only counts the calls in progress.
namespace tesset::NoCloudDownloads {

namespace detail {
void enter();
void leave();
}  // namespace detail

// Runs `body` with placeholder downloads off for the whole process; nested and concurrent calls
// share one off period, which ends when the last of them returns or throws.
template <typename Body>
decltype(auto) during(Body&& body) {
    struct Scope {
        Scope() { detail::enter(); }
        ~Scope() { detail::leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    } scope;
    return std::forward<Body>(body)();
}

// Whether downloads are off for the process right now.
bool isOff();

}  // namespace tesset::NoCloudDownloads

#pragma once
#include <optional>
#include <string>
#include <string_view>

// Stand-in for the macOS no-internet sandbox: a seccomp filter.
namespace tesset::platform::NetworkLock {

// The profile text the wrapper program accepts; it denies outbound network and nothing else.
inline constexpr std::string_view noNetworkProfile = "(version 1)(allow default)(deny network-outbound)";

// From now on socket() and socketpair() fail with EPERM for every family but AF_UNIX, and io_uring
// (which opens sockets of its own) with ENOSYS, in every thread of this process and in every child
// it starts. It cannot be lifted.
// Absent on success, else the system's description of why the filter could not be installed.
std::optional<std::string> install();

}  // namespace tesset::platform::NetworkLock

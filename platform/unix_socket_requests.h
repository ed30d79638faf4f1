#pragma once
// The server's pieces that touch one connection: reading a request, sending a reply, closing.
// None of them waits on a caller.
#include "platform/unix_socket.h"

#include <string>
#include <vector>

namespace tesset::platform::UnixSocket {

enum class Read { more, whole, end };

// Reads what has arrived of the request in `received` (header included), never past it, and no
// more than `room` bytes in all. Each piece is looked at before it is taken, with room for the
// sender's credentials only: it must come from `peer` itself and carry no descriptor, else `end`
// (a piece with descriptors is never taken: taking it would release them on this thread). `end`
// too when the connection closed, failed, or announces more than `limit` bytes.
Read readRequest(int fd, const Peer& peer, std::string& received, size_t limit, size_t room);

// Sends what the socket takes now of `bytes` from `sent` on. False when the connection failed.
bool sendSome(int fd, const std::string& bytes, size_t& sent);

// Closes the connections on a thread that ends right after, holding the last copies of them in
// a descriptor table of its own: the kernel skips a socket's linger for a thread that ends, so a
// lingering socket a caller left in one is released without anyone waiting. False (the
// connections stay) when no thread could start; the caller tries again later.
bool closeApart(std::vector<Connection>& connections);

}  // namespace tesset::platform::UnixSocket

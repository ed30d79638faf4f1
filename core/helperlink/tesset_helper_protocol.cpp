/*
 * Keeps one served peer per thread; scopes nest, because each puts back on exit the peer it found.
 */
#include "core/helperlink/tesset_helper_protocol.h"

namespace tesset::HelperConnection {

namespace {
thread_local std::optional<HelperPeer> servedPeer;
}

std::optional<HelperPeer> current() { return servedPeer; }

Serving::Serving(HelperPeer peer) : previous_(servedPeer) { servedPeer = peer; }

Serving::~Serving() { servedPeer = previous_; }

}  // namespace tesset::HelperConnection

#pragma once
// What the socket component's tests need from the socket layer. The layer's header uses
// Winsock's names, which clash with the POSIX ones of the test peers, so only
// PsockSockets.cpp includes it.

#include <cstddef>
#include <cstdint>

class TPowersock;

namespace psocktest {

std::size_t OpenSocketCount();
std::size_t PendingLookupCount();
void SetLastSocketError(int code);

// Posts the answer of a lookup that nobody waits for any more, one that failed.
void PostStaleLookupFailure(TPowersock& socket);

// Posts the notification "the peer has closed" to the component, as the socket layer would.
void PostPeerClosed(TPowersock& socket);

} // namespace psocktest

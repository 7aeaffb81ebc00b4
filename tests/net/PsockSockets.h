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

// Makes an accepted handle the component's connection, as a data connection does: closes the
// listening socket and asks for all events on message 1125.
void InstallAccepted(TPowersock& socket, std::uint16_t handle);

// Posts the notification "the peer has closed" to the component, as the socket layer would.
void PostPeerClosed(TPowersock& socket);

} // namespace psocktest

// The sockets of the program's socket layer that are open now: a fault must leave none behind.
// Apart from the tests, as the layer's names clash with the system's socket headers there.

#include "winsock.h"

#include <cstddef>

std::size_t OpenSocketCount() {
    return platform::winsock::OpenSocketCount();
}

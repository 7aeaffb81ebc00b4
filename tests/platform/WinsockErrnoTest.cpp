// System errors become the nearest Winsock codes.
#include "winsock_internal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace platform::winsock;

// Several system errors collapse into one code. EAGAIN, EWOULDBLOCK and EINPROGRESS all become
// WSAEWOULDBLOCK, so a pending non-blocking connect reads as "would block". EPIPE becomes
// WSAECONNRESET, 0 stays 0, and an error with no closer match, such as ENOENT, becomes WSAEINVAL.
TEST(WinsockErrno, SystemErrorsMapToTheNearestWinsockCode) {
    const struct {
        int errnoValue;
        int code;
    } cases[] = {
        {0, 0},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EAGAIN, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEWOULDBLOCK},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ETIMEDOUT, WSAETIMEDOUT},
        {ENETUNREACH, WSAENETUNREACH},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET},
        {EADDRINUSE, WSAEADDRINUSE},
        {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
        {ENOTSOCK, WSAENOTSOCK},
        {EALREADY, WSAEALREADY},
        {EISCONN, WSAEISCONN},
        {ENOTCONN, WSAENOTCONN},
        {ECONNABORTED, WSAECONNABORTED},
        {EMFILE, WSAEMFILE},
        {ENOBUFS, WSAENOBUFS},
        {EINTR, WSAEINTR},
        {EACCES, WSAEACCES},
        {EINVAL, WSAEINVAL},
        {ENOENT, WSAEINVAL}, // nothing nearer
    };
    // strerror names the system error in the failure message, because the numbers differ between
    // platforms.
    for (const auto& c : cases)
        EXPECT_EQ(detail::ToWinsock(c.errnoValue), c.code) << std::strerror(c.errnoValue);
}

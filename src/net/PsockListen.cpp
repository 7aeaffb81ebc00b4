// The socket component as the listening end of a data connection: listen, accept, and the
// address and port texts of an FTP PORT command.

#include "Psock.h"

#include "NMConst.h"
#include "winsock.h"

#include <cstring>
#include <string>

using namespace platform::winsock;

void TPowersock::Listen(bool UseAcceptMessage) {
    Status(8, NMConst::sListen);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("0.0.0.0");
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    std::memcpy(&SockAddr, &address, sizeof SockAddr);
    AsyncDone = false;
    bind(SocketHandle, &address, sizeof address);
    WSAAsyncSelect(SocketHandle, WindowHandle, UseAcceptMessage ? AsyncMessage : SocketMessage,
                   FD_ACCEPT);
    listen(SocketHandle, 1);
}

std::uint16_t TPowersock::Accept() {
    StartStallClock();
    for (;;) {
        WaitTestsFirst([&] { return !AsyncDone && !Canceled && !Stalled() && !ControlEnded(); });
        if (Canceled)
            throw ESockError(NMConst::sAcceptAborted); // Canceled stays set
        if (!AsyncDone) {
            RaiseIfControlEnded();
            throw ESockError(NMConst::sAcceptTimedOut);
        }
        if (!LastEventOK)
            throw ESockError(NMConst::sDataConnectionFailed);
        Status(4, NMConst::sAccept);
        sockaddr_in peer{};
        int length = sizeof peer;
        const SOCKET Handle = accept(SocketHandle, &peer, &length);
        if (Handle == INVALID_SOCKET) {
            // No handle that fits 16 bits (or nobody waiting any more): never hand out "no
            // socket".
            const auto code = static_cast<std::uint16_t>(WSAGetLastError());
            LastErrorNo = code;
            throw ESockError(ErrorText(code));
        }
        if (AcceptFrom != 0 && peer.sin_addr.s_addr != AcceptFrom) {
            // Anyone may race the server to an announced port; only the server is let in.
            closesocket(Handle);
            Status(4, NMConst::sForeignDataConnection);
            AsyncDone = false;
            continue;
        }
        std::memcpy(&SockAddr, &peer, sizeof SockAddr);
        if (Canceled) { // set meanwhile by an OnStatus handler
            Canceled = false;
            closesocket(Handle);
            throw EAbortError(NMConst::sSendAborted);
        }
        return Handle;
    }
}

void TPowersock::InstallAccepted(std::uint16_t Handle) {
    closesocket(SocketHandle);
    SocketHandle = Handle;
    ++PostedGeneration;
    WSAAsyncSelect(Handle, WindowHandle, SocketMessage, AllEvents);
}

std::string TPowersock::LocalAddressText() {
    sockaddr_in local{};
    int length = sizeof local;
    getsockname(SocketHandle, &local, &length);
    std::string text = inet_ntoa(local.sin_addr);
    for (char& c : text) {
        if (c == '.')
            c = ',';
    }
    return text;
}

std::string TPowersock::LocalPortText() {
    sockaddr_in local{};
    int length = sizeof local;
    getsockname(SocketHandle, &local, &length);
    const auto* port = reinterpret_cast<const unsigned char*>(&local.sin_port); // network order
    // Appended piece by piece: GCC 12 takes "," + to_string(...) for an overlapping copy at -O3.
    std::string text = ",";
    text += std::to_string(port[0]);
    text += ',';
    text += std::to_string(port[1]);
    return text;
}

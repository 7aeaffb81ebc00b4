// The socket component's connection life: construction and Winsock start-up, the hidden window
// and its dispatch, connecting with host resolution and time-out, closing, cancelling, error
// checks and destruction.

#include "Psock.h"

#include "NMConst.h"
#include "winsock.h"

#include <algorithm>
#include <cstring>
#include <utility>

using namespace platform::winsock;

int TPowersock::WinsockUsers = 0;

// A component that is going fires none of its events any more: its owner may be gone too.
void TPowersock::SilenceEvents() {
    OnDisconnect = nullptr;
    OnConnect = nullptr;
    OnInvalidHost = nullptr;
    OnHostResolved = nullptr;
    OnStatus = nullptr;
    OnConnectionFailed = nullptr;
    OnError = nullptr;
    OnConnectionRequired = nullptr;
    OnPacketRecvd = nullptr;
    OnPacketSent = nullptr;
    OnAccept = nullptr;
    OnDataAvailable = nullptr;
}

TPowersock::TPowersock() {
    Status(8, NMConst::sCreating); // ReportLevel is still 0: never reaches OnStatus
    WindowHandle = platform::CreateHiddenWindow(
        [this](platform::HWND, platform::UINT Msg, platform::WPARAM wParam,
               platform::LPARAM lParam) -> platform::LRESULT {
            if (Msg >= SocketMessage && Msg <= ReceiveMoreMessage)
                DispatchSocketMessage(Msg, wParam, lParam);
            return 0;
        });
    HostEntBuffer.assign(MAXGETHOSTSTRUCT, 0);
    SendTextBuffer.reserve(MaxWriteText + 1);
    EventTimer = std::make_unique<TThreadTimer>();
    EventTimer->SetEnabled(false);
    EventTimer->SetOnTimer([this](TComponent& Sender) { TimerFired(Sender); });
    ReadStream = std::make_unique<TMemoryStream>();
    SpareReadStream = std::make_unique<TMemoryStream>();
    WriteStream = std::make_unique<TMemoryStream>();
    SpareWriteStream = std::make_unique<TMemoryStream>();
    try {
        StartWinsock();
    } catch (...) {
        platform::DestroyWindow(WindowHandle); // the destructor does not run
        throw;
    }
}

TPowersock::~TPowersock() {
    BeingDestroyed = true;
    SilenceEvents();
    Status(8, NMConst::sDestroying);
    Abort();
    Cancel();
    EventTimer.reset();
    platform::DestroyWindow(WindowHandle); // before HostEntBuffer: a late lookup writes into it
    Destroying = true;
    if (StartedWinsock) {
        try {
            CloseSocket(); // no fresh socket and no OnDisconnect while destroying
        } catch (const std::exception&) {
            // a destructor reports nothing: the socket is gone either way
        }
        if (--WinsockUsers == 0)
            WSACleanup();
    }
}

void TPowersock::StartWinsock() {
    Status(8, NMConst::sInitWinsock);
    try {
        if (++WinsockUsers == 1) {
            WSADATA data{};
            WSAStartup(0x0101, &data); // the result is not examined: the socket tells
            auto pair = [](std::uint16_t version) {
                return std::to_string(version & 0xFF) + "." + std::to_string(version >> 8);
            };
            WinsockInfo = {NMConst::sInfoVersion + pair(data.wVersion),
                           NMConst::sInfoHighVersion + pair(data.wHighVersion),
                           NMConst::sInfoDescription + std::string(data.szDescription),
                           NMConst::sInfoSystemStatus + std::string(data.szSystemStatus),
                           NMConst::sInfoMaxSockets + std::to_string(data.iMaxSockets),
                           NMConst::sInfoMaxUdpDg + std::to_string(data.iMaxUdpDg)};
        }
        StartedWinsock = true;
        OpenSocket(true);
    } catch (const std::exception&) {
        if (--WinsockUsers == 0)
            WSACleanup();
        StartedWinsock = false;
        throw ESockError(NMConst::sWinsockInitFailed);
    }
}

// A socket with events 63 on message 1125. The first one drops its connection at close at
// once (linger on, 0 seconds); the fresh ones of CloseSocket keep the default.
void TPowersock::OpenSocket(bool withLinger) {
    ConnectTried = false;
    NotificationsStopped = false;
    ReadOverflow = false;
    // Nothing of the last connection's receiving may reach the next one.
    DroppingLongLine = false;
    ReceiveError = nullptr;
    const SOCKET handle = socket(AF_INET, SOCK_STREAM, withLinger ? IPPROTO_TCP : 0);
    if (handle == INVALID_SOCKET) {
        SocketHandle = NoSocket;
        CheckSocketError(WSAEWOULDBLOCK);
        throw ESockError(ErrorText(static_cast<std::uint16_t>(LastErrorNo)));
    }
    SocketHandle = handle;
    if (withLinger) {
        const linger drop{1, 0};
        setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&drop),
                   sizeof drop);
    }
    if (WSAAsyncSelect(handle, WindowHandle, SocketMessage, AllEvents) == SOCKET_ERROR)
        CheckSocketError(WSAEWOULDBLOCK);
}

void TPowersock::DispatchSocketMessage(platform::UINT Msg, platform::WPARAM wParam,
                                       platform::LPARAM lParam) {
    const std::uint16_t event = WSAGETSELECTEVENT(lParam);
    // Only a message that still concerns this socket or lookup may tell how the last event went.
    auto current = [&] { LastEventOK = WSAGETSELECTERROR(lParam) == 0; };
    try {
        switch (Msg) {
        case SocketMessage:
            if (wParam != SocketHandle)
                return; // a notification of a socket closed since it was posted
            current();
            switch (event) {
            case FD_READ:
                ReadToStream();
                break;
            case FD_WRITE:
                WriteFromStream();
                break;
            case FD_ACCEPT:
                Connected = true;
                Fire(OnAccept);
                break;
            case FD_CONNECT:
                if (LastEventOK) {
                    Connected = true;
                    Fire(OnConnect);
                }
                break;
            case FD_CLOSE:
                PeerClosed();
                break;
            }
            break;
        case AsyncMessage:
            if (event == FD_ACCEPT && wParam == SocketHandle) {
                current();
                AsyncDone = true;
                Connected = true;
                if (!BeingDestroyed)
                    Fire(OnDisconnect);
            } else if (LookupTask != 0 && wParam == LookupTask) {
                current();
                TakeLookupAnswer();
                AsyncDone = true;
            } // otherwise the answer of a lookup given up on: it must not end a later wait
            break;
        case SendMoreMessage:
            if (wParam == PostedGeneration) {
                LastEventOK = true;
                WriteFromStream();
            }
            break;
        case ReceiveMoreMessage:
            if (wParam == PostedGeneration) {
                LastEventOK = true;
                ReadToStream();
            }
            break;
        }
    } catch (const std::exception&) {
        // a notification has no caller to raise to; OnError has already told the user
    }
}

// The peer has closed: what it sent before is still in the socket, and goes to the buffer
// before the socket is closed, even when keeping it fails. A capture that waits learns how the
// connection ended (a reset, a file that could not take the rest) after the fresh socket has
// taken its place: the capture is this connection's still.
void TPowersock::PeerClosed() {
    try {
        DrainAtClose();
    } catch (const std::exception&) {
        ReceiveError = std::current_exception();
    }
    Connected = false;
    const std::exception_ptr captureEnd = FileTransfer ? ReceiveError : nullptr;
    CloseSocket();
    if (captureEnd)
        ReceiveError = captureEnd;
}

// The buffer is the caller's until the next lookup; a late answer of an earlier lookup may
// write into it, so the address is taken out at once.
void TPowersock::TakeLookupAnswer() {
    LookupTask = 0;
    LookupAddress = 0;
    if (!LastEventOK)
        return;
    const auto* entry = reinterpret_cast<const hostent*>(HostEntBuffer.data());
    if (entry->h_addr_list && entry->h_addr_list[0])
        std::memcpy(&LookupAddress, entry->h_addr_list[0], sizeof LookupAddress);
}

// Not counted as received.
void TPowersock::DrainAtClose() {
    while (!Canceled) {
        const std::size_t count = ReceiveCount();
        const int n = recv(SocketHandle, ReceiveBlock.data(), static_cast<int>(count), 0);
        if (n == SOCKET_ERROR) {
            // A reset ends the connection too, but what came may not be all that was sent.
            const int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK)
                throw ESockError(ErrorText(static_cast<std::uint16_t>(error)));
            return;
        }
        if (n <= 0)
            return;
        if (FileTransfer)
            CheckCaptureLimit(n);
        else if (ReadStream->Size() >= ReadBufferLimit)
            return void(ReadOverflow = true);
        ReadStream->Append(std::string_view(ReceiveBlock.data(), static_cast<std::size_t>(n)));
    }
}

void TPowersock::Connect() {
    Status(8, NMConst::sConnecting);
    Canceled = false;
    if (Connected)
        throw ESockError(NMConst::sAlreadyConnected);
    std::uint32_t address = 0;
    for (int Tries = 0;; ++Tries) {
        try {
            address = ResolveHost();
        } catch (const ESockError& error) {
            const std::string message = error.what();
            if (message == NMConst::sLookupTimedOut || message == NMConst::sLookupAborted)
                throw;
            address = 0; // a failed lookup goes the OnInvalidHost way
        }
        if (address != 0)
            break;
        if (Tries > 0 || !OnInvalidHost)
            throw ESockError(NMConst::sNullRemoteAddress);
        bool Handled = false;
        THandlerEvent handler = OnInvalidHost;
        handler(Handled);
        if (!Handled)
            throw ESockError(NMConst::sNullRemoteAddress);
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    target.sin_port = htons(static_cast<std::uint16_t>(Proxy.empty() ? Port : ProxyPort));
    std::memcpy(&SockAddr, &target, sizeof SockAddr);
    AsyncDone = false;
    LastEventOK = true;
    if (ConnectTried)
        RenewSocket();
    ConnectTried = true;
    if (connect(SocketHandle, &target, sizeof target) == SOCKET_ERROR)
        CheckSocketError(WSAEWOULDBLOCK);
    StartTimer();
    WaitSleepsFirst([&] { return !Connected && !TimedOut && !Canceled && LastEventOK; });
    StopTimer();
    // A connection that stands is made, even when a cancel came with it (a server that says
    // "421" at once): the cancel ends the next wait instead.
    if (Connected || (!TimedOut && !Canceled && LastEventOK))
        return; // OnConnect has fired from the dispatcher
    // The abandoned attempt may still succeed in the kernel; it must not connect this component
    // behind its caller's back.
    RenewSocket();
    ConnectTried = false;
    Fire(OnConnectionFailed);
    if (TimedOut)
        throw ESockError(NMConst::sConnectTimedOut);
    if (Canceled)
        throw ESockError(NMConst::sConnectAborted);
    throw ESockError(NMConst::sConnectFailed);
}

std::uint32_t TPowersock::ResolveHost() {
    Status(8, NMConst::sResolveHost);
    const std::string Name = (Proxy.empty() ? Host : Proxy).substr(0, MaxHostNameLength);
    const std::uint32_t address = inet_addr(Name.c_str());
    if (address != INADDR_NONE)
        return address; // a numeric address: no lookup, no event
    StartTimer();
    AsyncDone = false;
    // A request the socket layer refuses never answers: it fails now instead of waiting.
    LookupTask =
        WSAAsyncGetHostByName(WindowHandle, AsyncMessage, Name.c_str(), HostEntBuffer.data(),
                              static_cast<int>(HostEntBuffer.size()));
    LastEventOK = LookupTask != 0;
    if (LookupTask != 0)
        WaitSleepsFirst([&] { return !AsyncDone && !TimedOut && !Canceled; });
    LookupTask = 0; // an answer that comes from now on is stale
    StopTimer();
    if (TimedOut)
        throw ESockError(NMConst::sLookupTimedOut);
    if (Canceled)
        throw ESockError(NMConst::sLookupAborted);
    if (!LastEventOK)
        throw ESockError(NMConst::sLookupFailed);
    const std::uint32_t found = LookupAddress;
    Fire(OnHostResolved);
    return found;
}

void TPowersock::StartTimer() {
    Status(8, NMConst::sTimerOn);
    TimedOut = false;
    EventTimer->SetInterval(static_cast<std::uint32_t>(std::max(TimeOut, 0)));
    EventTimer->SetEnabled(true);
}

void TPowersock::StopTimer() {
    Status(8, NMConst::sTimerOff);
    EventTimer->SetEnabled(false);
}

void TPowersock::TimerFired(TComponent&) {
    Status(8, NMConst::sTimerFired);
    StopTimer();
    TimedOut = true;
    Abort();
}

void TPowersock::Abort() {}

void TPowersock::CloseSocket() {
    Status(4, NMConst::sCloseSocket);
    Connected = false;
    if (SocketHandle == NoSocket)
        return;
    if (closesocket(SocketHandle) == SOCKET_ERROR) {
        CheckSocketError(WSAEWOULDBLOCK);
        return;
    }
    SocketHandle = NoSocket;
    ++PostedGeneration; // chunk messages posted for the old socket are void
    if (!BeingDestroyed)
        Fire(OnDisconnect);
    if (Destroying)
        return;
    OpenSocket(false);
    // Data still queued cannot go out any more: let the send report it instead of waiting.
    if (!SendDone && HasDataToSend())
        PostChunkMessage(SendMoreMessage);
}

// After a failed or abandoned connect the socket layer refuses a second connect on the same
// socket; a new one takes its place, quietly: nothing was ever connected.
void TPowersock::RenewSocket() {
    closesocket(SocketHandle);
    SocketHandle = NoSocket;
    ++PostedGeneration;
    OpenSocket(false);
}

void TPowersock::Disconnect() {
    Status(8, NMConst::sDisconnecting);
    CloseSocket();
}

void TPowersock::Cancel() {
    Status(8, NMConst::sCancelling);
    Canceled = true;
}

void TPowersock::RequireConnection() {
    for (int Tries = 0; !Connected; ++Tries) {
        if (Tries > 0 || !OnConnectionRequired)
            throw Exception(NMConst::sNotConnected);
        bool Handled = false;
        THandlerEvent handler = OnConnectionRequired;
        handler(Handled);
        if (!Handled)
            throw Exception(NMConst::sNotConnected);
    }
}

std::string TPowersock::CheckSocketError(std::uint16_t Expected) {
    Status(16, NMConst::sCheckError);
    const int E = WSAGetLastError();
    LastErrorNo = static_cast<std::uint32_t>(E);
    // A bit test, not a comparison: besides 10035 itself 10039, 10043 and 10047 pass it.
    if ((Expected & E) == Expected)
        return {};
    const std::string Text = ErrorText(static_cast<std::uint16_t>(E));
    if (OnError) {
        TOnErrorEvent handler = OnError;
        handler(*this, static_cast<std::uint16_t>(E), Text);
    }
    throw ESockError(Text);
}

std::string TPowersock::ErrorText(std::uint16_t Code) {
    Status(8, NMConst::sReadingErrorText);
    return NMConst::ErrorText(Code);
}

void TPowersock::Status(std::uint8_t Level, const std::string& Text) {
    if (Level > ReportLevel)
        return;
    StatusText = Text;
    if (!BeingDestroyed && OnStatus) {
        TOnStatus handler = OnStatus;
        handler(*this, StatusText);
    }
}

void TPowersock::Fire(const TNotifyEvent& event) {
    if (event) {
        TNotifyEvent handler = event; // the handler may reassign the event it runs from
        handler(*this);
    }
}

// The socket component's connection life: construction and Winsock start-up, the hidden window
// and its dispatch, connecting with host resolution and time-out, closing, cancelling, error
// checks and destruction.

#include "Psock.h"

#include "winsock.h"

#include <algorithm>
#include <cstring>
#include <utility>

using namespace platform::winsock;

namespace {

// The unit's status and error texts of the connection life.
constexpr char sPSTimerOff[] = "Zeitgeber Aus";
constexpr char sPSInitWinsock[] = "Winsock wird initialisiert";
constexpr char sPSCloseSocket[] = "Schließen des Socket anfordern";
constexpr char sPSCheckError[] = "Überprüfung eines Fehlers im Fehler-Manager";
constexpr char sPSResolving[] = "Auf Host zurückschreiben";
constexpr char sPSVersion[] = "Version= ";
constexpr char sPSHighVersion[] = "Hauptversion= ";
constexpr char sPSDescription[] = "Beschreibung= ";
constexpr char sPSSystem[] = "System= ";
constexpr char sPSMaxSockets[] = "Max Sockets= ";
constexpr char sPSMaxUdp[] = "Max Udp Pack.-Größe= ";
constexpr char sPSTimerFired[] = "Zeitgeber ausgelöst";
constexpr char sPSTimerOn[] = "Zeitgeber An";
constexpr char sPSCreate[] = "Erzeugen";
constexpr char sPSDestroy[] = "Löschen";
constexpr char sPSAlreadyConnected[] = "Bereits verbunden";
constexpr char sPSLookupTimedOut[] = "Zeitüberschreitung bei Host-Lookup";
constexpr char sPSLookupCanceled[] = "Host-Lookup wurde abgebrochen";
constexpr char sPSLookupFailed[] = "Host-Lookup fehlgeschlagen";
constexpr char sPSNullAddress[] = "Null Externe Adresse";
constexpr char sPSConnecting[] = "Verbindung wird hergestellt";
constexpr char sPSConnectCanceled[] = "Verbindung abgebrochen";
constexpr char sPSConnectFailed[] = "Verbindung fehlgeschlagen";
constexpr char sPSDisconnecting[] = "Verbindung wird unterbrochen";
constexpr char sPSNotConnected[] = "Nicht verbunden";
constexpr char sPSWinsockInitFailed[] =
    "Die Initialisierung der Windows-Sockets ist fehlgeschlagen";
constexpr char sPSCanceling[] = "Beim Abbrechen";
constexpr char sPSConnectTimedOut[] = "Zeitüberschreitung bei Verbindung";
constexpr char sPSReadingError[] = "Fehlermeldung wird gelesen";

// Stand-in until the message texts of the unit's error table are in.
std::string WinsockErrorMessage(std::uint16_t Code) {
    return "Unbekannte Fehlernummer " + std::to_string(Code);
}

} // namespace

int TPowersock::WinsockUsers = 0;

TPowersock::TPowersock() {
    Status(8, sPSCreate); // ReportLevel is still 0: never reaches OnStatus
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
    Status(8, sPSDestroy);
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
    Status(8, sPSInitWinsock);
    try {
        if (++WinsockUsers == 1) {
            WSADATA data{};
            WSAStartup(0x0101, &data); // the result is not examined: the socket tells
            auto pair = [](std::uint16_t version) {
                return std::to_string(version & 0xFF) + "." + std::to_string(version >> 8);
            };
            WinsockInfo = {sPSVersion + pair(data.wVersion),
                           sPSHighVersion + pair(data.wHighVersion),
                           sPSDescription + std::string(data.szDescription),
                           sPSSystem + std::string(data.szSystemStatus),
                           sPSMaxSockets + std::to_string(data.iMaxSockets),
                           sPSMaxUdp + std::to_string(data.iMaxUdpDg)};
        }
        StartedWinsock = true;
        OpenSocket(true);
    } catch (const std::exception&) {
        if (--WinsockUsers == 0)
            WSACleanup();
        StartedWinsock = false;
        throw ESockError(sPSWinsockInitFailed);
    }
}

// A socket with events 63 on message 1125. The first one drops its connection at close at
// once (linger on, 0 seconds); the fresh ones of CloseSocket keep the default.
void TPowersock::OpenSocket(bool withLinger) {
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
    LastEventOK = WSAGETSELECTERROR(lParam) == 0;
    try {
        switch (Msg) {
        case SocketMessage:
            if (wParam != SocketHandle)
                return; // a notification of a socket closed since it was posted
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
                DrainAtClose();
                Connected = false;
                CloseSocket();
                break;
            }
            break;
        case AsyncMessage:
            AsyncDone = true;
            if (event == FD_ACCEPT && wParam == SocketHandle) {
                Connected = true;
                if (!Destroying)
                    Fire(OnDisconnect);
            }
            break;
        case SendMoreMessage:
            if (wParam == PostedGeneration)
                WriteFromStream();
            break;
        case ReceiveMoreMessage:
            if (wParam == PostedGeneration)
                ReadToStream();
            break;
        }
    } catch (const std::exception&) {
        // a notification has no caller to raise to; OnError has already told the user
    }
}

// The peer has closed: what it sent before is still in the socket. Not counted as received.
void TPowersock::DrainAtClose() {
    char chunk[ChunkSize];
    int n;
    while (!Canceled && (n = recv(SocketHandle, chunk, ChunkSize, 0)) > 0)
        ReadStream->Append(std::string_view(chunk, static_cast<std::size_t>(n)));
}

void TPowersock::Connect() {
    Status(8, sPSConnecting);
    Canceled = false;
    if (Connected)
        throw ESockError(sPSAlreadyConnected);
    std::uint32_t address = 0;
    for (int Tries = 0;; ++Tries) {
        try {
            address = ResolveHost();
        } catch (const ESockError& error) {
            const std::string message = error.what();
            if (message == sPSLookupTimedOut || message == sPSLookupCanceled)
                throw;
            address = 0; // a failed lookup goes the OnInvalidHost way
        }
        if (address != 0)
            break;
        if (Tries > 0 || !OnInvalidHost)
            throw ESockError(sPSNullAddress);
        bool Handled = false;
        THandlerEvent handler = OnInvalidHost;
        handler(Handled);
        if (!Handled)
            throw ESockError(sPSNullAddress);
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    target.sin_port = htons(static_cast<std::uint16_t>(Proxy.empty() ? Port : ProxyPort));
    std::memcpy(&SockAddr, &target, sizeof SockAddr);
    AsyncDone = false;
    LastEventOK = true;
    if (connect(SocketHandle, &target, sizeof target) == SOCKET_ERROR)
        CheckSocketError(WSAEWOULDBLOCK);
    StartTimer();
    WaitSleepsFirst([&] { return !Connected && !TimedOut && !Canceled && LastEventOK; });
    StopTimer();
    if (!TimedOut && !Canceled && LastEventOK)
        return; // OnConnect has fired from the dispatcher
    Fire(OnConnectionFailed);
    if (TimedOut)
        throw ESockError(sPSConnectTimedOut);
    if (Canceled)
        throw ESockError(sPSConnectCanceled);
    throw ESockError(sPSConnectFailed);
}

std::uint32_t TPowersock::ResolveHost() {
    Status(8, sPSResolving);
    const std::string Name = (Proxy.empty() ? Host : Proxy).substr(0, 127);
    const std::uint32_t address = inet_addr(Name.c_str());
    if (address != INADDR_NONE)
        return address; // a numeric address: no lookup, no event
    StartTimer();
    AsyncDone = false;
    WSAAsyncGetHostByName(WindowHandle, AsyncMessage, Name.c_str(), HostEntBuffer.data(),
                          static_cast<int>(HostEntBuffer.size()));
    WaitSleepsFirst([&] { return !AsyncDone && !TimedOut && !Canceled; });
    StopTimer();
    if (TimedOut)
        throw ESockError(sPSLookupTimedOut);
    if (Canceled)
        throw ESockError(sPSLookupCanceled);
    if (!LastEventOK)
        throw ESockError(sPSLookupFailed);
    const auto* entry = reinterpret_cast<const hostent*>(HostEntBuffer.data());
    std::uint32_t found = 0;
    if (entry->h_addr_list && entry->h_addr_list[0])
        std::memcpy(&found, entry->h_addr_list[0], sizeof found);
    Fire(OnHostResolved);
    return found;
}

void TPowersock::StartTimer() {
    Status(8, sPSTimerOn);
    TimedOut = false;
    EventTimer->SetInterval(static_cast<std::uint32_t>(std::max(TimeOut, 0)));
    EventTimer->SetEnabled(true);
}

void TPowersock::StopTimer() {
    Status(8, sPSTimerOff);
    EventTimer->SetEnabled(false);
}

void TPowersock::TimerFired(TComponent&) {
    Status(8, sPSTimerFired);
    StopTimer();
    TimedOut = true;
    Abort();
}

void TPowersock::Abort() {}

void TPowersock::CloseSocket() {
    Status(4, sPSCloseSocket);
    Connected = false;
    if (SocketHandle == NoSocket)
        return;
    if (closesocket(SocketHandle) == SOCKET_ERROR) {
        CheckSocketError(WSAEWOULDBLOCK);
        return;
    }
    SocketHandle = NoSocket;
    ++PostedGeneration; // chunk messages posted for the old socket are void
    if (!Destroying)
        Fire(OnDisconnect);
    if (Destroying)
        return;
    OpenSocket(false);
    // Data still queued cannot go out any more: let the send report it instead of waiting.
    if (!SendDone && HasDataToSend())
        PostChunkMessage(SendMoreMessage);
}

void TPowersock::Disconnect() {
    Status(8, sPSDisconnecting);
    CloseSocket();
}

void TPowersock::Cancel() {
    Status(8, sPSCanceling);
    Canceled = true;
}

void TPowersock::RequireConnection() {
    for (int Tries = 0; !Connected; ++Tries) {
        if (Tries > 0 || !OnConnectionRequired)
            throw Exception(sPSNotConnected);
        bool Handled = false;
        THandlerEvent handler = OnConnectionRequired;
        handler(Handled);
        if (!Handled)
            throw Exception(sPSNotConnected);
    }
}

std::string TPowersock::CheckSocketError(std::uint16_t Expected) {
    Status(16, sPSCheckError);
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
    Status(8, sPSReadingError);
    if (Code == 0)
        return {};
    return std::to_string(Code) + ":" + WinsockErrorMessage(Code);
}

void TPowersock::Status(std::uint8_t Level, const std::string& Text) {
    if (Level > ReportLevel)
        return;
    StatusText = Text;
    if (!Destroying && OnStatus) {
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

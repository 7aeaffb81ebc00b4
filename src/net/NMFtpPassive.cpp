// The passive way to a transfer's data connection: PASV, then the client connects to the port
// of the 227 reply. The connection goes to the control connection's peer (the server, or the
// proxy), never to the address the reply names: a server behind its own NAT names a private
// address there, and a hostile one could aim the game at another host.

#include "NMFtp.h"

#include "NMConst.h"
#include "NMFtpAddress.h"
#include "winsock.h"

#include <algorithm>
#include <cstring>
#include <limits>

using namespace platform::winsock;

namespace {

std::string WithoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

} // namespace

void TNMFTP::OpenPassive(const TransferStep& SendTransferCommand,
                         const TransferStep& JudgeTransferReply) {
    Status(1, "PASV");
    Transaction("PASV");
    if (ReplyNumber != 227)
        throw FTPException(LastReply);
    const std::optional<std::uint16_t> port = NMFtpAddress::PassivePort(LastReply);
    if (!port)
        throw FTPException(LastReply);
    ConnectPassive(*port, LastReply);
    SendTransferCommand();
    JudgeTransferReply();
}

// The connect is bounded by the stall time, like every other wait on the server.
void TNMFTP::ConnectPassive(std::uint16_t DataPort, const std::string& Reply) {
    in_addr peer{};
    peer.s_addr = SockAddr.Address;
    DataSocket->Host = inet_ntoa(peer);
    DataSocket->Port = DataPort;
    if (StallTimeOut > 0 && (TimeOut <= 0 || TimeOut > StallTimeOut))
        DataSocket->TimeOut = StallTimeOut;
    // The server may send before the file data step begins; all of it is kept for the capture.
    DataSocket->ReadBufferLimit = MaxDownloadSize > 0
                                      ? std::max(DataSocket->ReadBufferLimit, MaxDownloadSize + 1)
                                      : std::numeric_limits<std::int64_t>::max();
    Status(4, NMConst::sPassiveDataTo + DataSocket->Host + ":" + std::to_string(DataPort));
    bool controlEnded = false;
    try {
        controlEnded = !ConnectWatchingControl();
    } catch (const ESockError& error) {
        throw ESockError(NMConst::sPassiveConnectFailed + std::string(error.what()) + " (" +
                         DataSocket->Host + ":" + std::to_string(DataPort) + ") nach " +
                         WithoutLineEnd(Reply));
    }
    if (controlEnded) {
        if (!Connected)
            throw ESockError(NMConst::sControlLost);
        throw ESockError(NMConst::sTransferEndedByServer); // the transfer fails with its line
    }
}

// The connect's wait knows nothing of the control connection, so a timer looks at it
// meanwhile: a server that has gone, or has given up the transfer, cancels the connect. False
// when that ended it; the connect's own failures are raised.
bool TNMFTP::ConnectWatchingControl() {
    const auto controlEnded = [this] { return !Connected || TransferEndedByServer(); };
    if (controlEnded())
        return false;
    bool ended = false;
    TThreadTimer watch;
    watch.SetInterval(20);
    watch.SetOnTimer([&](Psock::TComponent&) {
        if (controlEnded()) {
            ended = true;
            DataSocket->Cancel();
        }
    });
    try {
        DataSocket->Connect();
    } catch (const ESockError&) {
        if (!ended)
            throw;
    }
    return !ended;
}

// The control connection's own address, as the server sees it unless a NAT is between.
std::uint32_t TNMFTP::LocalAddress() {
    sockaddr_in local{};
    int length = sizeof local;
    getsockname(SocketHandle, &local, &length);
    return local.sin_addr.s_addr;
}

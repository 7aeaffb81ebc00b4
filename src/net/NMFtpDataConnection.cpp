// One call opens a transfer's data connection, the active way or the passive way, around the
// transfer command; what follows (the file data, the final reply, the abort watch) does not
// know which way was taken. Active mode that fails before any data moved falls back to passive
// mode once, on the same login, and passive mode stays for the component's life.

#include "NMFtp.h"

#include "NMConst.h"
#include "NMFtpAddress.h"

#include <exception>

void TNMFTP::OpenDataConnection(TCmdType Trans_Type, const TransferStep& SendTransferCommand,
                                const TransferStep& JudgeTransferReply) {
    const bool active = !Passive && NMFtpAddress::ChooseDataWay(LocalAddress(), SockAddr.Address) ==
                                        NMFtpAddress::DataWay::Active;
    if (active) {
        Status(4, NMConst::sActiveDataConnection);
        if (OpenActive(Trans_Type, SendTransferCommand, JudgeTransferReply))
            return;
        // Nothing reached the server's file: the same transfer goes again, passively.
        Passive = true;
        Status(4, NMConst::sActiveFailed);
        CreateDataSocket();
    }
    Status(4, NMConst::sPassiveDataConnection);
    OpenPassive(SendTransferCommand, JudgeTransferReply);
}

// False when the server could not use the announced port: PORT refused, 425 to the transfer
// command, or no data connection after its 1xx. The server's reply has been read whole then.
bool TNMFTP::OpenActive(TCmdType Trans_Type, const TransferStep& SendTransferCommand,
                        const TransferStep& JudgeTransferReply) {
    DataSocket->Port = 0;
    DataSocket->Listen(true);
    SendPort();
    if (ReplyNumber >= 400 && ReplyNumber < 600)
        return false;
    if (Trans_Type == TCmdType::Download)
        FailDownloadOnErrorCode(LastReply); // OnFailure may let the download go on
    else if (IsErrorCode(ReplyNumber))
        throw FTPException(LastReply);
    SendTransferCommand();
    if (ReplyNumber == 425) {
        ReadReplyRest(LastReply);
        return false;
    }
    JudgeTransferReply();
    return AcceptOrHearRefusal();
}

// The server has said it opens the data connection. When it does not within the short bound,
// or says at once that it could not (425), the port is closed (a late connection must not
// start the transfer after all), and the server's word on its failed attempt tells whether
// passive mode may try again: only an error reply does; silence fails with the data
// connection's own time-out. A server that aborts (426) or closes (421) meanwhile fails the
// transfer with its line.
bool TNMFTP::AcceptOrHearRefusal() {
    const std::int32_t stall = DataSocket->StallTimeOut;
    if (ActiveAcceptTimeOut > 0 && (stall == 0 || stall > ActiveAcceptTimeOut))
        DataSocket->StallTimeOut = ActiveAcceptTimeOut;
    try {
        AcceptDataConnection();
    } catch (const ESockError& error) {
        const std::string message = error.what();
        const bool couldNotConnect =
            message == NMConst::sTransferEndedByServer && OldestUnreadCode() == 425;
        if (message != NMConst::sAcceptTimedOut && !couldNotConnect)
            throw;
        const std::exception_ptr notConnected = std::current_exception();
        if (couldNotConnect)
            Canceled = false; // the abort watch took the 425 for an end; passive mode may try
        DataSocket.reset();
        try {
            ReadReply();
        } catch (const ESockError&) {
            std::rethrow_exception(notConnected);
        }
        if (ReplyNumber < 400 || ReplyNumber >= 600)
            std::rethrow_exception(notConnected);
        return false;
    }
    DataSocket->StallTimeOut = stall;
    return true;
}

// The FTP client's file transfers, Download (RETR) and UploadAppend (APPE), and the active way to
// their data connection: the client listens, announces its port with PORT, and the server
// connects to it. Nothing else is ever sent (no TYPE, no EPSV or EPRT, no ABOR).

#include "NMFtp.h"

#include "NMConst.h"

#include <algorithm>

namespace {

// What follows the last "\" or ":" of a local file name, or the last "/" of a path of this
// system.
std::string FileNamePart(const std::string& LocalFile) {
    const std::size_t cut = LocalFile.find_last_of("\\:/");
    return cut == std::string::npos ? LocalFile : LocalFile.substr(cut + 1);
}

// The size the server announced for the file ("150 Opening (2048 bytes)."), as ParseByteCount
// reads it, but never the line's own reply code ("150 Bytes follow"); 0 when unknown.
std::int32_t AnnouncedSize(const std::string& Line) {
    const bool coded = Line.size() >= 3 && std::all_of(Line.begin(), Line.begin() + 3,
                                                       [](char c) { return c >= '0' && c <= '9'; });
    return TNMFTP::ParseByteCount(coded ? Line.substr(3) : Line);
}

// Bytes the capture wrote into the local file.
std::int64_t CapturedSize(const std::string& LocalFile) {
    return TFileStream(LocalFile, TFileStream::Mode::OpenRead).Size();
}

// Frees the transfer's data connection when the transfer's scope ends, however it ends.
class DataConnectionScope {
public:
    explicit DataConnectionScope(std::unique_ptr<TPowersock>& socket) : socket_(socket) {}
    DataConnectionScope(const DataConnectionScope&) = delete;
    DataConnectionScope& operator=(const DataConnectionScope&) = delete;
    ~DataConnectionScope() { socket_.reset(); }

private:
    std::unique_ptr<TPowersock>& socket_;
};

} // namespace

void TNMFTP::Download(const std::string& RemoteFile, const std::string& LocalFile) {
    CheckArgument(RemoteFile, "RETR");
    const std::string localName = LocalFile.empty() ? RemoteFile : LocalFile;
    RunTransfer(TCmdType::Download, [&] {
        std::int32_t announced = 0;
        OpenDataConnection(
            TCmdType::Download,
            [&] {
                if (OnPacketRecvd)
                    DataSocket->OnPacketRecvd = OnPacketRecvd;
                Status(1, "RETR " + RemoteFile);
                BytesTotal = 0;
                SendCommand("RETR " + RemoteFile); // the first line only: judged line by line
            },
            [&] {
                FailDownloadOnErrorCode(LastReply);
                BytesTotal = ParseByteCount(LastReply);
                announced = AnnouncedSize(LastReply);
                ReadRetrReplyRest(announced);
            });
        Fire(OnTransactionStart);
        const bool captured = !Interrupted();
        if (captured)
            DataSocket->CaptureFile(localName);
        Fire(OnTransactionStop);
        DataSocket->CloseSocket();
        BytesTotal = DataSocket->BytesRecvd;
        Status(1, NMConst::sReceived + std::to_string(BytesTotal) + NMConst::sBytes);
        // The server's word first: a refusal or an abort names the failure best.
        ReadTransferReply();
        // Less than the server announced is a cut-off file, whatever it says at the end.
        if (captured && announced > 0) {
            const std::int64_t received = CapturedSize(localName);
            if (received < announced)
                throw ESockError(NMConst::DownloadIncomplete(received, announced));
        }
    });
}

void TNMFTP::UploadAppend(const std::string& LocalFile, const std::string& RemoteFile) {
    const std::string remoteName = RemoteFile.empty() ? FileNamePart(LocalFile) : RemoteFile;
    CheckArgument(remoteName, "APPE");
    UploadDataStarted = false;
    RunTransfer(TCmdType::AppendUpload, [&] {
        OpenDataConnection(
            TCmdType::AppendUpload,
            [&] {
                Status(1, "APPE " + (RemoteFile.empty() ? LocalFile : RemoteFile));
                SendCommand("APPE " + remoteName);
            },
            [&] {
                ReadReplyRest(LastReply);
                if (IsErrorCode(ReplyNumber))
                    throw FTPException(LastReply);
            });
        Fire(OnTransactionStart);
        if (!Interrupted()) {
            UploadDataStarted = true;
            DataSocket->SendFile(LocalFile);
        }
        Fire(OnTransactionStop);
        DataSocket->CloseSocket(); // a completed SendFile lets its bytes out after the close
        // Only the server's own reply tells whether it stored the bytes.
        ReadTransferReply();
    });
}

// One transfer over a fresh data connection, which is freed on every path before anything
// else can fail. OnSuccess fires only for a transfer that completed.
void TNMFTP::RunTransfer(TCmdType Trans_Type, const std::function<void()>& Steps) {
    Canceled = false;
    RaiseIfServerClosing(); // also when it has closed since
    RequireConnection();
    {
        const DataConnectionScope scope(DataSocket);
        CreateDataSocket();
        try {
            Steps();
        } catch (const std::exception&) {
            RaiseTransferFailure();
        }
    }
    if (OnSuccess) {
        NMFtp::TSuccessEvent handler = OnSuccess;
        handler(Trans_Type);
    }
}

// The server's word after the data step. Preliminary replies (1xx) are read past; only a 2xx
// says the transfer is done. A server abort (421, 426), whenever it came, is the reply.
void TNMFTP::ReadTransferReply() {
    if (Interrupted()) {
        if (!AbortIsOldestUnread())
            throw EAbortError(NMConst::sSendAborted);
        Canceled = false;
    }
    ReadReplyPastPreliminaries();
    if (ReplyNumber < 200 || ReplyNumber >= 300)
        throw ReplyFailure(LastReply);
}

// The server's line as the failure; a line with nothing in it says so instead of nothing.
FTPException TNMFTP::ReplyFailure(const std::string& Line) {
    const bool blank = std::all_of(Line.begin(), Line.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    });
    return FTPException(blank ? NMConst::sEmptyReply : Line);
}

// A transfer that failed while the server's abort reply stands unread (the server gave up and
// closed, say) fails with the server's words rather than with the wait that it ended.
std::optional<std::string> TNMFTP::TakeAbortReply() {
    if (!AbortIsOldestUnread() || ReadStream->Find('\n') < 0)
        return std::nullopt;
    Canceled = false;
    return ReadLn();
}

void TNMFTP::CreateDataSocket() {
    RaiseIfServerClosing();
    DataSocket = std::make_unique<TPowersock>();
    DataSocket->TimeOut = TimeOut;
    DataSocket->StallTimeOut = StallTimeOut;
    DataSocket->CaptureLimit = MaxDownloadSize;
    // Only the peer of the control connection (the server, or the proxy) may connect.
    DataSocket->AcceptFrom = SockAddr.Address;
    DataSocket->ControlConnection = this;
}

void TNMFTP::SendPort() {
    const std::string command = "PORT " + LocalAddressText() + DataSocket->LocalPortText();
    Status(1, command);
    Transaction(command);
}

// The remaining lines of a RETR reply; each may announce the size or carry the error.
void TNMFTP::ReadRetrReplyRest(std::int32_t& Announced) {
    ReadReplyLines(LastReply, [this, &Announced](const std::string& line) {
        if (BytesTotal == 0)
            BytesTotal = ParseByteCount(line);
        if (Announced == 0)
            Announced = AnnouncedSize(line);
        if (IsErrorCode(ReplyNumber)) {
            if (OnUnSupportedFunction && ReplyNumber >= 500 && ReplyNumber <= 502) {
                NMFtp::TUnsupportedEvent handler = OnUnSupportedFunction;
                handler(TCmdType::Download);
            }
            FailDownloadOnErrorCode(line);
        }
    });
}

// An error code lets OnFailure decide; without a handler, or one that leaves Handled false,
// the reply line is raised.
void TNMFTP::FailDownloadOnErrorCode(const std::string& Line) {
    if (!IsErrorCode(ReplyNumber))
        return;
    bool Handled = false;
    if (OnFailure) {
        NMFtp::TFailureEvent handler = OnFailure;
        handler(Handled, TCmdType::Download);
    }
    if (!Handled)
        throw FTPException(Line);
}

void TNMFTP::AcceptDataConnection() {
    DataSocket->InstallAccepted(DataSocket->Accept());
}

// Called from a transfer's catch: frees the data connection first, then raises the server's
// abort reply when one stands unread, else the exception on its way.
void TNMFTP::RaiseTransferFailure() {
    DataSocket.reset();
    const std::optional<std::string> abort = TakeAbortReply();
    if (!abort)
        throw;
    Status(1, *abort);
    throw FTPException(*abort);
}

#pragma once
// The FTP client: a socket component whose connection is the FTP control connection. It logs
// in (directly or through an FTP proxy), runs command/reply transactions with multi-line
// replies, watches for a server abort, and moves files over data connections opened in active
// mode (PORT) or, where the server cannot reach the client, passive mode (PASV): Download
// (RETR) and UploadAppend (APPE). Every operation blocks its caller while it keeps
// the message loop running, so every event fires nested inside the operation that waits.

#include "Psock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// A reply of the server that fails an operation; the message is the reply line as received,
// CR LF included.
class FTPException : public Exception {
public:
    using Exception::Exception;
};

namespace NMFtp {

// The kind of transaction the events name.
enum class TCmdType : std::uint8_t {
    Download = 8,
    AppendUpload = 10,
};

using TFailureEvent = std::function<void(bool& Handled, TCmdType Trans_Type)>;
using TSuccessEvent = std::function<void(TCmdType Trans_Type)>;
using TUnsupportedEvent = std::function<void(TCmdType Trans_Type)>;
using TNMListItem = std::function<void(const std::string& Listing)>;

} // namespace NMFtp

class TNMFTP : public TPowersock {
public:
    using TCmdType = NMFtp::TCmdType;

    enum : std::int32_t { DefaultVendor = 2411, DefaultPort = 21 };
    // Without progress for this long, a wait for a reply, a data connection or file data ends.
    static constexpr std::int32_t DefaultStallTimeOut = 60000;
    static constexpr std::int64_t DefaultMaxDownloadSize = 64 * 1024 * 1024;
    // One reply, all its lines together, is never longer than this.
    static constexpr std::int64_t MaxReplySize = 1024 * 1024;
    static constexpr std::int32_t DefaultQuitTimeOut = 5000;
    // A server that has said it opens the data connection does so at once, or not at all.
    static constexpr std::int32_t DefaultActiveAcceptTimeOut = 5000;

    TNMFTP();
    ~TNMFTP() override;

    // The session.
    void Connect() override;
    void Disconnect() override;
    // Logs out when the session's work is done: the QUIT waits QuitTimeOut at most, and what it
    // meets (silence, an odd reply, a closed connection) is no failure. The connection is closed.
    void TakeLeave();
    std::string Transaction(const std::string& Command) override;
    void Abort() override;
    // The oldest unread reply is a whole line that ends a transfer: 421, 425 or 426.
    bool TransferEndedByServer() const override;
    void ReadReplyRest(std::string Line);
    void CheckServerAbort(TComponent& Sender);
    void DrainAbortReply();

    // The transfers.
    void Download(const std::string& RemoteFile, const std::string& LocalFile);
    void UploadAppend(const std::string& LocalFile, const std::string& RemoteFile);
    static std::int32_t ParseByteCount(const std::string& Line);

    // Properties.
    std::string UserID;
    std::string Password;
    std::int32_t Vendor = DefaultVendor;
    bool ParseList = false;
    // A download that grows past this many bytes stops with an error; what came stays.
    std::int64_t MaxDownloadSize = DefaultMaxDownloadSize;
    // Milliseconds the QUIT that closes a session waits for its reply at most, after a failure
    // or after the work is done (TakeLeave): the QUIT only takes leave.
    std::int32_t QuitTimeOut = DefaultQuitTimeOut;
    // Milliseconds an active transfer waits for the server's data connection after the
    // server's 1xx; then the transfer is done again in passive mode.
    std::int32_t ActiveAcceptTimeOut = DefaultActiveAcceptTimeOut;
    // Every transfer opens its data connection passively, whatever the addresses say. The
    // component sets it itself once active mode has failed, for the rest of its life.
    bool Passive = false;

    // Events. OnConnect is the login's, in place of the socket-level event of the same name.
    TNotifyEvent OnConnect;
    TNotifyEvent OnTransactionStart;
    TNotifyEvent OnTransactionStop;
    NMFtp::TSuccessEvent OnSuccess;
    NMFtp::TFailureEvent OnFailure;
    THandlerEvent OnAuthenticationNeeded;
    THandlerEvent OnAuthenticationFailed; // never raised: no operation asks it
    NMFtp::TNMListItem OnListItem;        // never raised: no operation lists
    NMFtp::TUnsupportedEvent OnUnSupportedFunction;

    // The data connection of the transfer in progress; none between transfers.
    std::unique_ptr<TPowersock> DataSocket;
    // The last UploadAppend began to hand its file to the data connection: before that, the
    // server cannot have stored any of it.
    bool UploadDataSent() const { return UploadDataStarted; }

private:
    class ReplyScope;

    static void CheckArgument(const std::string& Argument, const char* Command);
    static bool IsErrorCode(std::int16_t Code) { return Code > 300 && Code < 600; }
    static bool EndsReply(const std::string& First, const std::string& Line);
    // A cancel or a time-out stopped the operation: its data step and reply wait are skipped.
    bool Interrupted() const { return Canceled || TimedOut; }
    void LogIn();
    void ReadGreeting();
    void JudgeLogin();
    void QuitAfterFailure();
    std::string SendCommand(const std::string& Command);
    std::string ReadReplyLine();
    void ReadReply();
    void ReadReplyPastPreliminaries();
    void ReadReplyLines(std::string First, const std::function<void(const std::string&)>& EachLine);
    std::optional<std::string> TakeUnaskedReplies();
    void RaiseIfServerClosing();
    void FailDownloadOnErrorCode(const std::string& Line);
    std::string ProxyUser() const;
    bool AbortIsOldestUnread() const;
    std::int16_t OldestUnreadCode() const;

    void CreateDataSocket();
    void SendPort();
    void AcceptDataConnection();
    // The transfer command of a transfer: sends it and reads its reply's first line; then
    // judges the whole reply. Everything after the data connection is open is the caller's.
    using TransferStep = std::function<void()>;
    void OpenDataConnection(TCmdType Trans_Type, const TransferStep& SendTransferCommand,
                            const TransferStep& JudgeTransferReply);
    bool OpenActive(TCmdType Trans_Type, const TransferStep& SendTransferCommand,
                    const TransferStep& JudgeTransferReply);
    bool AcceptOrHearRefusal();
    void OpenPassive(const TransferStep& SendTransferCommand,
                     const TransferStep& JudgeTransferReply);
    void ConnectPassive(std::uint16_t DataPort, const std::string& Reply);
    bool ConnectWatchingControl();
    std::uint32_t LocalAddress();
    void ReadRetrReplyRest(std::int32_t& Announced);
    void RunTransfer(TCmdType Trans_Type, const std::function<void()>& Steps);
    void ReadTransferReply();
    static FTPException ReplyFailure(const std::string& Line);
    std::optional<std::string> TakeAbortReply();
    [[noreturn]] void RaiseTransferFailure();

    // A reply is being read; the bytes of its lines so far.
    bool InReply = false;
    std::int64_t ReplyBytes = 0;
    bool UploadDataStarted = false;
};

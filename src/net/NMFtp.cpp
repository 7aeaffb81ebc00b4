// The FTP session: construction, login (directly or through an FTP proxy), transactions with
// multi-line replies, the watch for a server abort, and disconnecting.

#include "NMFtp.h"

#include "NMConst.h"

#include <algorithm>
#include <chrono>
#include <utility>

// One reply, from its first line to its last, is whole within the stall time and within
// MaxReplySize, however steadily its lines come. A scope opened inside another (the rest of a
// reply whose first line was read under it) keeps the outer one's limits.
class TNMFTP::ReplyScope {
public:
    explicit ReplyScope(TNMFTP& ftp) : ftp_(ftp), outer_(ftp.InReply) {
        if (outer_)
            return;
        ftp.InReply = true;
        ftp.ReplyBytes = 0;
        if (ftp.StallTimeOut > 0)
            ftp.ReplyDeadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(ftp.StallTimeOut);
    }
    ReplyScope(const ReplyScope&) = delete;
    ReplyScope& operator=(const ReplyScope&) = delete;
    ~ReplyScope() {
        if (outer_)
            return;
        ftp_.InReply = false;
        ftp_.ReplyDeadline = std::chrono::steady_clock::time_point::max();
    }

private:
    TNMFTP& ftp_;
    bool outer_;
};

TNMFTP::TNMFTP() {
    Port = DefaultPort;
    StallTimeOut = DefaultStallTimeOut;
    TPowersock::OnDataAvailable = [this](TComponent& Sender) { CheckServerAbort(Sender); };
}

// The base destructor cannot reach this component's Abort, so the data connection is
// cancelled here. The owner is going, and its handlers may be gone with it: the QUIT fires none
// of them, whatever it meets.
TNMFTP::~TNMFTP() {
    BeingDestroyed = true;
    SilenceEvents();
    OnConnect = nullptr;
    OnTransactionStart = nullptr;
    OnTransactionStop = nullptr;
    OnSuccess = nullptr;
    OnFailure = nullptr;
    OnAuthenticationNeeded = nullptr;
    OnAuthenticationFailed = nullptr;
    OnListItem = nullptr;
    OnUnSupportedFunction = nullptr;
    Abort();
    Cancel();
    if (Connected)
        QuitAfterFailure();
}

void TNMFTP::Connect() {
    Canceled = false;
    if (Connected)
        return;
    CheckArgument(UserID, "USER");
    CheckArgument(Password, "PASS");
    if (!Proxy.empty())
        CheckArgument(Host, "USER");
    ReadStream->Clear();
    TPowersock::Connect(); // its failures leave nothing to close
    try {
        LogIn();
        Fire(OnConnect);
    } catch (const std::exception&) {
        QuitAfterFailure();
        Status(1, NMConst::sConnectionLost);
        throw; // the first cause, not what the QUIT met
    }
}

// The session has failed: QUIT takes leave briefly, and whatever it meets adds nothing to the
// failure that led here. The connection is closed either way.
void TNMFTP::QuitAfterFailure() {
    const std::int32_t stall = StallTimeOut;
    if (QuitTimeOut > 0 && (stall == 0 || stall > QuitTimeOut))
        StallTimeOut = QuitTimeOut;
    try {
        Disconnect();
    } catch (const std::exception&) {
        // Disconnect has closed the socket all the same
    }
    StallTimeOut = stall;
}

// The work is done: the goodbye is as brief, and as little judged, as after a failure.
void TNMFTP::TakeLeave() {
    QuitAfterFailure();
}

void TNMFTP::LogIn() {
    ReadGreeting();
    if ((UserID.empty() || Password.empty()) && OnAuthenticationNeeded) {
        bool Handled = false;
        THandlerEvent handler = OnAuthenticationNeeded;
        handler(Handled);
        // The handler may have filled in what goes out next.
        CheckArgument(UserID, "USER");
        CheckArgument(Password, "PASS");
    }
    Status(1, "USER " + UserID);
    Transaction("USER " + UserID + ProxyUser());
    JudgeLogin();
    if (ReplyNumber == 331) {
        Status(1, "PASS "); // the password itself is never reported
        Transaction("PASS " + Password);
        JudgeLogin();
    }
}

// The greeting's code is not judged, except a server that says it is closing (421): its line
// is the failure. A server that is not ready yet says so first (1xx) and greets when it is;
// all of it within one reply's limits.
void TNMFTP::ReadGreeting() {
    ReadReplyPastPreliminaries();
    if (ReplyNumber == 421)
        throw FTPException(LastReply);
}

// Through a proxy the user name names the server too; a port other than FTP's own goes with
// it in the form proxies take.
std::string TNMFTP::ProxyUser() const {
    if (Proxy.empty())
        return "";
    if (Port == DefaultPort)
        return "@" + Host;
    return "@" + Host + ":" + std::to_string(Port);
}

// A CR, LF or NUL would end the command line early and let the rest pass as a command.
void TNMFTP::CheckArgument(const std::string& Argument, const char* Command) {
    if (Argument.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw Exception(NMConst::sBadArgument + std::string(Command));
}

void TNMFTP::JudgeLogin() {
    if (ReplyNumber > 400 && ReplyNumber < 600) {
        Fire(OnConnectionFailed);
        throw FTPException(LastReply);
    }
}

void TNMFTP::Disconnect() {
    Canceled = false;
    if (!Connected)
        return;
    Status(1, "QUIT");
    Vendor = DefaultVendor;
    try {
        TakeUnaskedReplies(); // a server that is closing still takes the QUIT
        Transaction("QUIT");
        if (IsErrorCode(ReplyNumber))
            throw FTPException(LastReply);
    } catch (const std::exception&) {
        // A server that closed before it answered QUIT has ended the session all the same:
        // that is no failure of its own, and must not hide the one that led here.
        const bool closedByServer = !Connected;
        TPowersock::Disconnect();
        if (closedByServer)
            return;
        throw;
    }
    TPowersock::Disconnect();
}

std::string TNMFTP::Transaction(const std::string& Command) {
    ReplyScope reply(*this);
    const std::string Reply = SendCommand(Command);
    ReadReplyRest(Reply);
    return Reply;
}

// Sends a command and reads the first line of its reply.
std::string TNMFTP::SendCommand(const std::string& Command) {
    ReplyScope reply(*this);
    ReplyNumber = 0;
    Writeln(Command);
    TakeReply(ReadReplyLine());
    return LastReply;
}

// A whole reply that comes without a command: LastReply and ReplyNumber are its first line's.
void TNMFTP::ReadReply() {
    ReplyScope reply(*this);
    TakeReply(ReadReplyLine());
    ReadReplyRest(LastReply);
}

// A reply after any number of preliminary (1xx) ones, all of them within the bounds of one
// reply: a server that keeps saying "125 still storing" has not answered.
void TNMFTP::ReadReplyPastPreliminaries() {
    ReplyScope reply(*this);
    do
        ReadReply();
    while (ReplyNumber >= 100 && ReplyNumber < 200);
}

void TNMFTP::ReadReplyRest(std::string Line) {
    ReadReplyLines(std::move(Line), [](const std::string&) {});
}

// A reply whose first line carries "-" after its three digits goes on to the line that begins
// with the same three digits and a blank (or ends there); the lines between may say anything,
// other codes and "-" included. Any other first line is the whole reply.
bool TNMFTP::EndsReply(const std::string& First, const std::string& Line) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (First.size() < 4 || First[3] != '-' ||
        !std::all_of(First.begin(), First.begin() + 3, isDigit))
        return true;
    return Line.size() >= 4 && Line.compare(0, 3, First, 0, 3) == 0 &&
           (Line[3] == ' ' || Line[3] == '\r' || Line[3] == '\n');
}

// The remaining lines of a reply whose first line is `First`; each is reported, then handed to
// `EachLine`.
void TNMFTP::ReadReplyLines(std::string First,
                            const std::function<void(const std::string&)>& EachLine) {
    ReplyScope reply(*this);
    std::string Line = First;
    while (!EndsReply(First, Line)) {
        Line = ReadReplyLine();
        Status(1, Line);
        EachLine(Line);
    }
}

// One line of a reply. A server abort that arrives while it is awaited ends the wait; the
// abort is then the line.
std::string TNMFTP::ReadReplyLine() {
    if (ReplyOverdue())
        throw ESockError(NMConst::sReplyWithoutEnd);
    std::string line;
    try {
        line = ReadLn();
    } catch (const EAbortError&) {
        std::optional<std::string> abort = TakeAbortReply();
        if (!abort)
            throw;
        line = std::move(*abort);
    } catch (const ESockError&) {
        // Lines came, but the reply did not end in time: that, not silence, is the fault.
        if (ReplyBytes > 0 && ReplyOverdue())
            throw ESockError(NMConst::sReplyWithoutEnd);
        throw;
    }
    ReplyBytes += static_cast<std::int64_t>(line.size());
    if (ReplyBytes > MaxReplySize)
        throw ESockError(NMConst::ReplyTooLong(MaxReplySize));
    return line;
}

void TNMFTP::Abort() {
    if (DataSocket)
        DataSocket->Cancel();
}

// The reply code that the oldest unread bytes begin with; 0 while fewer than 4 bytes are
// buffered or they begin otherwise.
std::int16_t TNMFTP::OldestUnreadCode() const {
    if (ReadStream->Size() < 4)
        return 0;
    const std::int64_t kept = ReadStream->Position();
    char code[3];
    ReadStream->Seek(0);
    const std::size_t n = ReadStream->Read(code, sizeof code);
    ReadStream->Seek(kept);
    if (n != sizeof code)
        return 0;
    std::int16_t value = 0;
    for (char c : code) {
        if (c < '0' || c > '9')
            return 0;
        value = static_cast<std::int16_t>(value * 10 + (c - '0'));
    }
    return value;
}

// A server that gives up says so: 421 (closing), 426 (transfer aborted), or 425 (no data
// connection). Only the oldest unread bytes count: a "421" behind an unread line is not yet the
// server's last word.
bool TNMFTP::AbortIsOldestUnread() const {
    const std::int16_t code = OldestUnreadCode();
    return code == 421 || code == 425 || code == 426;
}

// The line is whole, so the transfer can fail with it.
bool TNMFTP::TransferEndedByServer() const {
    return AbortIsOldestUnread() && ReadStream->Find('\n') >= 0;
}

void TNMFTP::CheckServerAbort(TComponent&) {
    if (AbortIsOldestUnread())
        Cancel();
}

void TNMFTP::DrainAbortReply() {
    Canceled = false;
    ResumeNotifications(); // the cancel may have switched them off
    const auto start = std::chrono::steady_clock::now();
    constexpr auto Patience = std::chrono::microseconds(950400); // 1.1e-5 of a day
    std::string taken;
    platform::WaitPace pace(WaitPass, IdleWaitPass);
    for (;;) {
        if (ReadStream->Size() > 0)
            taken = Read(0);
        if (!taken.empty() || std::chrono::steady_clock::now() - start > Patience)
            break;
        pace.Pass();
    }
    Status(1, taken);
}

// The number before the first "BYTE" (any case), as in "150 Opening (2048 bytes)."; 0 when
// there is none or it does not fit.
std::int32_t TNMFTP::ParseByteCount(const std::string& Line) {
    std::string upper = Line;
    for (char& c : upper)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    const std::size_t word = upper.find("BYTE");
    if (word == std::string::npos)
        return 0;
    auto isDigit = [&](std::size_t i) { return Line[i] >= '0' && Line[i] <= '9'; };
    std::size_t end = word;
    while (end > 0 && !isDigit(end - 1))
        --end;
    if (end == 0)
        return 0;
    std::size_t begin = end;
    while (begin > 0 && isDigit(begin - 1))
        --begin;
    const std::string digits = Line.substr(begin, std::min<std::size_t>(end - begin, 255));
    std::int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > INT32_MAX)
            return 0;
    }
    return static_cast<std::int32_t>(value);
}

// What the server said while no command waited for it (a reply that came late, or a 421 as it
// went) is read now, each reply whole however long, so that the next command's reply is its
// own; all of it within one reply's limits, so that a server that keeps talking cannot hold
// the caller. Returns the line of a server that said it is closing: nothing after it counts.
std::optional<std::string> TNMFTP::TakeUnaskedReplies() {
    ReplyScope unasked(*this);
    while (ReadStream->Size() > 0) {
        ReadReply();
        if (ReplyNumber == 421)
            return LastReply;
    }
    return std::nullopt;
}

// A 421 that came between two transfers is the next one's failure, in the server's words.
void TNMFTP::RaiseIfServerClosing() {
    if (const std::optional<std::string> closing = TakeUnaskedReplies())
        throw FTPException(*closing);
}

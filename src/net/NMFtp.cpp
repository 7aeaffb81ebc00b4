// The FTP session: construction, login (directly or through an FTP proxy), transactions with
// multi-line replies, the watch for a server abort, and disconnecting.

#include "NMFtp.h"

#include "NMConst.h"

#include <chrono>

TNMFTP::TNMFTP() {
    Port = DefaultPort;
    StallTimeOut = DefaultStallTimeOut;
    TPowersock::OnDataAvailable = [this](TComponent& Sender) { CheckServerAbort(Sender); };
}

// The base destructor cannot reach this component's Abort, so the data connection is
// cancelled here.
TNMFTP::~TNMFTP() {
    Abort();
    Cancel();
    if (Connected) {
        try {
            Disconnect();
        } catch (const std::exception&) {
            // a destructor reports nothing: the connection is closed either way
        }
    }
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
        Disconnect();
        Status(1, NMConst::sConnectionLost);
        throw;
    }
}

void TNMFTP::LogIn() {
    ReadReplyRest(" "); // the greeting, whatever its code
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
        if (ReadStream->Size() > 0)
            Read(0); // left-overs, such as a transfer reply that came late
        Transaction("QUIT");
        if (ReplyNumber > 300 && ReplyNumber < 600)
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
    const std::string Reply = TPowersock::Transaction(Command);
    ReadReplyRest(Reply);
    return Reply;
}

// A reply goes on while its lines begin with a blank or carry "-" after the code.
void TNMFTP::ReadReplyRest(std::string Line) {
    while (!Line.empty() && (Line[0] == ' ' || (Line.size() >= 4 && Line[3] == '-'))) {
        Line = ReadLn();
        Status(1, Line);
    }
}

void TNMFTP::Abort() {
    if (DataSocket)
        DataSocket->Cancel();
}

// Only the oldest unread bytes count: a "421" behind an unread line is not yet the server's
// last word.
bool TNMFTP::AbortReplyFirst() const {
    if (ReadStream->Size() < 4)
        return false;
    const std::int64_t kept = ReadStream->Position();
    char code[3];
    ReadStream->Seek(0);
    const std::size_t n = ReadStream->Read(code, sizeof code);
    ReadStream->Seek(kept);
    const std::string_view text(code, n);
    return text == "421" || text == "426";
}

void TNMFTP::CheckServerAbort(TComponent&) {
    if (AbortReplyFirst())
        Cancel();
}

void TNMFTP::DrainAbortReply() {
    Canceled = false;
    ResumeNotifications(); // the cancel may have switched them off
    const auto start = std::chrono::steady_clock::now();
    constexpr auto Patience = std::chrono::microseconds(950400); // 1.1e-5 of a day
    std::string taken;
    for (;;) {
        if (ReadStream->Size() > 0)
            taken = Read(0);
        if (!taken.empty() || std::chrono::steady_clock::now() - start > Patience)
            break;
        platform::WaitAndProcessMessages(WaitPass);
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

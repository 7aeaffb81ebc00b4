#pragma once
// The socket component of the network client: one TCP socket with blocking operations
// (connect, write, read a line, transaction, file send and capture, listen and accept) on top of
// the asynchronous socket notifications, and the event timer that times out lookups and
// connects. Everything runs on the GUI thread; waits sleep until a message comes (2 ms at most)
// and process pending messages.

#include "Exception.h"
#include "messages.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A failure of the socket component, carrying its German message text.
class ESockError : public Exception {
public:
    using Exception::Exception;
};

// A blocking operation ended by Cancel.
class EAbortError : public ESockError {
public:
    using ESockError::ESockError;
};

// The unit's own event types. They live in the unit's namespace: the toolkit has a
// TNotifyEvent of its own (with a Qt sender), and a screen sees both.
namespace Psock {

// What an event handler receives as Sender: the component that raised the event.
class TComponent {
public:
    TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    virtual ~TComponent() = default;
};

using TNotifyEvent = std::function<void(TComponent& Sender)>;
using THandlerEvent = std::function<void(bool& Handled)>;
using TOnHostResolved = std::function<void(TComponent& Sender)>;
using TOnStatus = std::function<void(TComponent& Sender, const std::string& Status)>;
using TOnErrorEvent =
    std::function<void(TComponent& Sender, std::uint16_t Errno, const std::string& Errmsg)>;

} // namespace Psock

// A byte stream with a position: the receive and send buffers, in memory or on a file.
class TStream {
public:
    virtual ~TStream() = default;
    virtual std::int64_t Size() const = 0;
    virtual std::int64_t Position() const = 0;
    virtual void Seek(std::int64_t position) = 0;
    // Reads up to `count` bytes from the position on; returns how many were read.
    virtual std::size_t Read(char* buffer, std::size_t count) = 0;
    // Writes at the position, extending the stream where it passes the end.
    virtual void Write(const char* buffer, std::size_t count) = 0;
    // Offset of the first `byte` from the start, or -1.
    virtual std::int64_t Find(char byte) const = 0;
    virtual void Clear() = 0;
    // Hands what is written to the storage below; a stream that cannot keep it raises.
    virtual void Flush() {}

    void SeekToEnd() { Seek(Size()); }
    void Append(std::string_view bytes);
    // Copies `source` from its position to its end into this stream at this one's position.
    void CopyRestFrom(TStream& source);
    // Takes the first `count` bytes; the rest moves to the start.
    std::string TakeFront(std::size_t count);
};

class TMemoryStream : public TStream {
public:
    std::int64_t Size() const override { return static_cast<std::int64_t>(Data.size()); }
    std::int64_t Position() const override { return Pos; }
    void Seek(std::int64_t position) override { Pos = position; }
    std::size_t Read(char* buffer, std::size_t count) override;
    void Write(const char* buffer, std::size_t count) override;
    std::int64_t Find(char byte) const override;
    void Clear() override;

private:
    std::string Data;
    std::int64_t Pos = 0;
};

// A file opened by name; a file that cannot be created or opened raises EFileError.
class TFileStream : public TStream {
public:
    enum class Mode { Create, OpenRead };
    TFileStream(const std::string& FileName, Mode mode);

    std::int64_t Size() const override { return FileSize; }
    std::int64_t Position() const override { return Pos; }
    void Seek(std::int64_t position) override;
    std::size_t Read(char* buffer, std::size_t count) override;
    void Write(const char* buffer, std::size_t count) override;
    std::int64_t Find(char byte) const override;
    void Clear() override;
    void Flush() override;

private:
    std::string Name;
    std::filesystem::path Path;
    mutable std::filebuf File;
    std::int64_t FileSize = 0;
    std::int64_t Pos = 0;
};

// The event timer: a hidden window and its window-system timer 1. It runs exactly while
// Enabled, Interval != 0 and OnTimer assigned all hold; every change of one re-evaluates that.
class TThreadTimer : public Psock::TComponent {
public:
    using TComponent = Psock::TComponent;
    using TNotifyEvent = Psock::TNotifyEvent;

    TThreadTimer();
    ~TThreadTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    std::uint32_t Interval() const { return FInterval; }
    void SetInterval(std::uint32_t Value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent Value);

    platform::HWND WindowHandle() const { return FWindowHandle; }

    // Fires OnTimer with the timer as Sender.
    void Timer();

private:
    enum : std::uintptr_t { TimerId = 1 };

    void UpdateTimer();
    platform::LRESULT WindowProc(platform::UINT Msg);

    bool FEnabled = true;
    std::uint32_t FInterval = 1000;
    TNotifyEvent FOnTimer;
    platform::HWND FWindowHandle = 0;
};

class TPowersock : public Psock::TComponent {
public:
    using TComponent = Psock::TComponent;
    using TNotifyEvent = Psock::TNotifyEvent;
    using THandlerEvent = Psock::THandlerEvent;
    using TOnHostResolved = Psock::TOnHostResolved;
    using TOnStatus = Psock::TOnStatus;
    using TOnErrorEvent = Psock::TOnErrorEvent;

    enum : platform::UINT {
        SocketMessage = 1125,      // socket events of the connection socket
        AsyncMessage = 1126,       // lookup finished, or connection request (Listen(true))
        SendMoreMessage = 1127,    // send the next chunk of the send buffer
        ReceiveMoreMessage = 1128, // receive the next chunk
    };
    enum : std::uint16_t { NoSocket = 65535 };
    enum : std::size_t {
        ChunkSize = 16383,    // bytes per send or recv call outside file transfers
        MaxWriteText = 16384, // characters of one Write
    };
    // Bytes per send or recv call of a file transfer at most: a long transfer then costs one
    // message, one socket call and one file call per block instead of per chunk. SendFile
    // reads the file in blocks this large; a capture whose reads keep filling their block
    // reads a block twice as large next time, from a chunk up to this.
    static constexpr std::size_t MaxFileBlock = 256 * 1024;
    // Longest sleep of one pass of a wait loop while things come, and while the peer is
    // silent, in milliseconds.
    static constexpr platform::UINT WaitPass = 2;
    static constexpr platform::UINT IdleWaitPass = 32;
    // Bytes of a line before its LF that ReadLn accepts.
    static constexpr std::int64_t MaxLineLength = 64 * 1024;
    static constexpr std::int64_t DefaultReadBufferLimit = 1024 * 1024;
    // Characters of Host (or Proxy) that the connect looks up; the rest is never read.
    static constexpr std::size_t MaxHostNameLength = 127;
    enum : std::uint16_t { AllEvents = 63 };

    TPowersock();
    ~TPowersock() override;

    // Connection life.
    virtual std::uint16_t Accept();
    virtual void Connect();
    virtual void Disconnect();
    virtual std::string Transaction(const std::string& Command);
    // Does nothing here; called when the time-out timer fires. Derived components cancel their
    // own work in it (a destructor of a derived component must call its own Abort itself).
    virtual void Abort();
    // The peer has said on this connection that the transfer under way has failed. Only a
    // protocol knows such words: the plain socket never hears them.
    virtual bool TransferEndedByServer() const { return false; }
    void RequireConnection();
    void Cancel();
    void CloseSocket();
    std::string CheckSocketError(std::uint16_t Expected);

    // Data transfer.
    void SendBuffer(std::string_view Buffer, std::uint16_t Length);
    void Write(std::string_view Text);
    void Writeln(std::string_view Text);
    std::string Read(std::uint16_t Count);
    std::string ReadLn();
    void SendFile(const std::string& FileName);
    void CaptureFile(const std::string& FileName);
    void Listen(bool UseAcceptMessage);
    std::string LocalAddressText();
    std::string LocalPortText();
    // Makes a handle from Accept this component's connection: the listening socket is closed
    // and the new one reports all its events on message 1125.
    void InstallAccepted(std::uint16_t Handle);

    // Status and error texts.
    std::string ErrorText(std::uint16_t Code);
    void Status(std::uint8_t Level, const std::string& Text);
    void StartTimer();
    void StopTimer();

    std::int64_t ReadStreamSize() const { return ReadStream->Size(); }

    // Properties.
    std::string Host;
    std::int32_t Port = 0;
    std::int32_t TimeOut = 0; // milliseconds for a lookup and for a connect; 0 = no limit
    // Milliseconds a wait for a line, bytes, a connection request or a file transfer may pass
    // without any byte moving; 0 = no limit.
    std::int32_t StallTimeOut = 0;
    // Unread bytes the receive buffer holds at most outside a file capture; a peer that sends
    // more without being read ends the next read with an error.
    std::int64_t ReadBufferLimit = DefaultReadBufferLimit;
    // Bytes CaptureFile writes at most; 0 = no limit.
    std::int64_t CaptureLimit = 0;
    // Accept takes connections from this IPv4 address only (network order); 0 = from anywhere.
    std::uint32_t AcceptFrom = 0;
    // A data connection's control connection: losing it, or the server's word on it that the
    // transfer has failed, ends a wait for a connection request or for file data.
    const TPowersock* ControlConnection = nullptr;
    std::int32_t ReportLevel = 0;
    std::string Proxy;
    std::int32_t ProxyPort = 0;

    // Events.
    TNotifyEvent OnDisconnect;
    TNotifyEvent OnConnect;
    THandlerEvent OnInvalidHost;
    TOnHostResolved OnHostResolved;
    TOnStatus OnStatus;
    TNotifyEvent OnConnectionFailed;
    TOnErrorEvent OnError;
    THandlerEvent OnConnectionRequired;
    TNotifyEvent OnPacketRecvd;
    TNotifyEvent OnPacketSent;
    TNotifyEvent OnAccept;
    TNotifyEvent OnDataAvailable;

    // State that users read (and the FTP component writes on its data connection).
    bool Connected = false;
    bool Canceled = false;
    bool TimedOut = false;
    std::int16_t ReplyNumber = 0;
    std::string LastReply;
    std::uint16_t SocketHandle = NoSocket;
    platform::HWND WindowHandle = 0;
    std::int32_t BytesSent = 0;
    std::int32_t BytesTotal = 0;
    std::int32_t BytesRecvd = 0;
    std::uint32_t LastErrorNo = 0;
    std::string StatusText;
    std::vector<std::string> WinsockInfo;

    // Instances alive that started Winsock, process-wide.
    static int WinsockUsers;

    // An IPv4 socket address as the socket layer lays it out (16 bytes, network byte order).
    struct TSockAddr {
        std::int16_t Family;
        std::uint16_t Port;
        std::uint32_t Address;
        char Zero[8];
    };
    // Target of connect, address of bind, and afterwards the peer address from accept.
    TSockAddr SockAddr{};

protected:
    void StartWinsock();
    std::uint32_t ResolveHost();
    void TimerFired(TComponent& Sender);
    void DispatchSocketMessage(platform::UINT Msg, platform::WPARAM wParam,
                               platform::LPARAM lParam);
    void ReadToStream();
    void WriteFromStream();
    // A reply line becomes LastReply, is reported at level 1 and gives ReplyNumber.
    void TakeReply(const std::string& Line);
    void ResumeNotifications();

    // The wait loop: sleep until a message comes, 2 ms at most, then process pending
    // messages, while `condition` holds.
    // Tests first: no pass at all when the condition is already false.
    template <typename Condition> static void WaitTestsFirst(Condition condition);
    // Sleeps first: always at least one pass.
    template <typename Condition> static void WaitSleepsFirst(Condition condition);

    std::unique_ptr<TStream> ReadStream;
    std::unique_ptr<TStream> SpareReadStream;
    std::unique_ptr<TStream> WriteStream;
    std::unique_ptr<TStream> SpareWriteStream;

    bool LastEventOK = false;
    bool AsyncDone = false;
    bool Transferring = false;
    bool FileTransfer = false;
    bool SendDone = false;
    bool Destroying = false;
    // The component as a whole is being destroyed: status reports and OnDisconnect are silent.
    bool BeingDestroyed = false;
    bool InHandler = false;
    // A send or receive notification came while a chunk handler ran.
    bool SendDeferred = false;
    bool ReceiveDeferred = false;
    // A send failed with an error other than would-block; the waiting send raises it.
    std::uint16_t SendErrorNo = 0;
    // ReadLn gave up on a line without end; the rest of that line is still to be dropped.
    bool DroppingLongLine = false;
    // A cancel narrowed the socket's notifications to what comes and the peer's close; the
    // next wait asks for all of them again.
    bool NotificationsStopped = false;
    // The receive buffer reached ReadBufferLimit; reads fail until the socket is closed.
    bool ReadOverflow = false;
    // What went wrong while receiving (a file that cannot be written, a capture past its
    // limit): the receive handler has no caller, so the waiting operation raises it.
    std::exception_ptr ReceiveError;
    // The task of the host lookup being waited for; answers of earlier ones are stale.
    std::uintptr_t LookupTask = 0;
    std::uint32_t LookupAddress = 0;
    std::chrono::steady_clock::time_point LastProgress;
    // A reply being read must be whole by then, however steadily its bytes come.
    std::chrono::steady_clock::time_point ReplyDeadline =
        std::chrono::steady_clock::time_point::max();
    bool ReplyOverdue() const { return std::chrono::steady_clock::now() > ReplyDeadline; }

    void Fire(const TNotifyEvent& event);
    // Unassigns every event: a component being destroyed fires none.
    void SilenceEvents();

private:
    void OpenSocket(bool withLinger);
    void RenewSocket();
    void PeerClosed();
    void DrainAtClose();
    void PostChunkMessage(platform::UINT Msg);
    bool HasDataToSend() const;
    void SendChunk();
    void LeaveHandler();
    void FailSend();
    void RaiseSendError();
    void RaiseIfCanceled();
    void KeepSentBytesAtClose();
    std::string_view FrontChunk();
    std::string_view UnsentFileBytes();
    void ReceiveChunk(bool& appended);
    std::size_t ReceiveCount();
    void CheckCaptureLimit(std::int64_t incoming);
    void StartStallClock();
    bool Stalled() const;
    void RaiseReceiveError();
    void RaiseIfReadOverflow();
    [[noreturn]] void RaiseReadEnd();
    bool ControlLost() const;
    bool ControlEnded() const;
    void RaiseIfControlEnded();
    bool ControlOverflow() const;
    void RaiseIfControlOverflow();
    void TakeLookupAnswer();
    std::string TakeLine(std::int64_t length);
    void DropRestOfLongLine();

    std::unique_ptr<TThreadTimer> EventTimer;
    std::vector<char> HostEntBuffer;
    std::string SendTextBuffer;
    // What one recv call reads into; it grows during a file capture.
    std::vector<char> ReceiveBlock;
    std::size_t ReceiveBlockSize = ChunkSize;
    // What one send call sends from. In file mode it holds the file's bytes from SendBlockFront
    // to SendBlockEnd that are read but not yet sent; the file's position is past them.
    std::vector<char> SendBlock;
    std::size_t SendBlockFront = 0;
    std::size_t SendBlockEnd = 0;
    bool StartedWinsock = false;
    // connect was called on the current socket; a socket whose connect failed takes no second.
    bool ConnectTried = false;
    // Chunk messages carry it; a socket closed since they were posted makes them void.
    platform::WPARAM PostedGeneration = 0;
};

template <typename Condition> void TPowersock::WaitTestsFirst(Condition condition) {
    platform::WaitPace pace(WaitPass, IdleWaitPass);
    while (condition())
        pace.Pass();
}

template <typename Condition> void TPowersock::WaitSleepsFirst(Condition condition) {
    platform::WaitPace pace(WaitPass, IdleWaitPass);
    do {
        pace.Pass();
    } while (condition());
}

// The socket component's data side: sending, receiving, the command/reply transaction, file
// send and capture, and the chunk handlers that move the bytes between socket and streams.

#include "Psock.h"

#include "NMConst.h"
#include "winsock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

using namespace platform::winsock;

namespace {

// Puts a file in place of one of the component's streams for one file transfer. However the
// transfer ends, the kept stream comes back (which closes the file) and the flags drop.
class FileInPlace {
public:
    FileInPlace(std::unique_ptr<TStream>& slot, std::unique_ptr<TStream> file, bool& transferring,
                bool& fileTransfer)
        : slot_(slot), kept_(std::exchange(slot, std::move(file))), transferring_(transferring),
          fileTransfer_(fileTransfer) {
        transferring_ = true;
        fileTransfer_ = true;
    }
    FileInPlace(const FileInPlace&) = delete;
    FileInPlace& operator=(const FileInPlace&) = delete;
    ~FileInPlace() { End(); }

    TStream& Kept() { return *kept_; }
    void End() {
        if (!kept_)
            return;
        slot_ = std::move(kept_);
        transferring_ = false;
        fileTransfer_ = false;
    }

private:
    std::unique_ptr<TStream>& slot_;
    std::unique_ptr<TStream> kept_;
    bool& transferring_;
    bool& fileTransfer_;
};

// Counters of 32 bits wrap instead of overflowing.
std::int32_t Add(std::int32_t counter, std::int64_t n) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) +
                                     static_cast<std::uint32_t>(n));
}

} // namespace

// The window is the component's own, so the message needs no reference to it; its error word
// must be 0, as the dispatcher takes every message's error word as the last event's result.
void TPowersock::PostChunkMessage(platform::UINT Msg) {
    platform::PostMessage(WindowHandle, Msg, PostedGeneration, 0);
}

bool TPowersock::HasDataToSend() const {
    return FileTransfer
               ? SendBlockFront < SendBlockEnd || WriteStream->Position() < WriteStream->Size()
               : WriteStream->Size() > 0;
}

// ---- Sending ----

void TPowersock::SendBuffer(std::string_view Buffer, std::uint16_t Length) {
    Status(4, NMConst::sSendBuffer);
    if (Canceled)
        return;
    ResumeNotifications();
    if (Length == 0)
        Length = static_cast<std::uint16_t>(
            std::min<std::size_t>(Buffer.substr(0, 65535).find('\0'), 65535));
    // Never past the bytes given, whatever Length says.
    const std::string_view bytes = Buffer.substr(0, Length);
    WriteStream->Append(bytes);
    if (WriteStream->Size() == 0)
        return; // nothing queued: nothing would ever report the send done
    SendDone = false;
    SendErrorNo = 0;
    PostChunkMessage(SendMoreMessage);
    StartStallClock();
    WaitTestsFirst([&] { return !SendDone && !Canceled && SendErrorNo == 0 && !Stalled(); });
    // What a cancelled or stalled send did not get out must not go out with the next one: a
    // command given up on would reach the peer after all, and its reply be taken for the next.
    if (!SendDone)
        WriteStream->Clear();
    RaiseIfCanceled();
    RaiseSendError();
    if (!SendDone)
        throw ESockError(NMConst::sSendTimedOut);
    KeepSentBytesAtClose();
}

// "Sent" means handed to the socket layer, which may still hold the bytes. The first socket
// closes hard, dropping whatever it holds; after a completed send the close has to let those
// bytes go out first. A cancelled or failed send keeps the hard close.
void TPowersock::KeepSentBytesAtClose() {
    const linger graceful{0, 0};
    setsockopt(SocketHandle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&graceful),
               sizeof graceful);
}

void TPowersock::RaiseSendError() {
    if (SendErrorNo == 0)
        return;
    const std::uint16_t code = std::exchange(SendErrorNo, 0);
    throw ESockError(ErrorText(code));
}

void TPowersock::Write(std::string_view Text) {
    Status(8, NMConst::sWrite);
    SendTextBuffer.assign(Text.substr(0, std::min(Text.find('\0'), std::size_t{MaxWriteText})));
    SendBuffer(SendTextBuffer, 0);
}

void TPowersock::Writeln(std::string_view Text) {
    Status(8, NMConst::sWriteln);
    std::string line(Text);
    line += "\r\n";
    Write(line);
}

void TPowersock::WriteFromStream() {
    if (InHandler) {
        SendDeferred = true;
        return;
    }
    InHandler = true;
    try {
        SendChunk();
    } catch (...) {
        LeaveHandler();
        throw;
    }
    LeaveHandler();
}

// A notification that came while a chunk handler ran was dropped; the socket would not repeat
// it (it announces data once until it is read), so it is made good once the handler is done.
void TPowersock::LeaveHandler() {
    InHandler = false;
    if (std::exchange(SendDeferred, false))
        PostChunkMessage(SendMoreMessage);
    if (std::exchange(ReceiveDeferred, false))
        PostChunkMessage(ReceiveMoreMessage);
}

void TPowersock::SendChunk() {
    Status(8, NMConst::sWriteFromStream);
    if (!HasDataToSend() || Canceled)
        return;
    const std::string_view bytes = FileTransfer ? UnsentFileBytes() : FrontChunk();
    const int N = send(SocketHandle, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (N == SOCKET_ERROR) {
        LastErrorNo = static_cast<std::uint32_t>(WSAGetLastError());
        if (LastErrorNo != WSAEWOULDBLOCK)
            FailSend(); // would-block only waits for the next FD_WRITE; the bytes stay queued
        return;
    }
    if (N > 0)
        LastProgress = std::chrono::steady_clock::now();
    if (FileTransfer) {
        SendBlockFront += static_cast<std::size_t>(N);
    } else if (N < WriteStream->Size()) {
        // The unsent rest moves to the start of the buffer.
        SpareWriteStream->Clear();
        WriteStream->Seek(N);
        SpareWriteStream->CopyRestFrom(*WriteStream);
        WriteStream->Clear();
        std::swap(WriteStream, SpareWriteStream);
        WriteStream->Seek(0);
    } else {
        WriteStream->Clear();
    }
    if (HasDataToSend())
        PostChunkMessage(SendMoreMessage);
    else
        SendDone = true;
    BytesSent = Add(BytesSent, N);
    if (Transferring)
        Fire(OnPacketSent);
}

// The first chunk of the send buffer.
std::string_view TPowersock::FrontChunk() {
    if (SendBlock.size() < ChunkSize)
        SendBlock.resize(ChunkSize);
    WriteStream->Seek(0);
    return {SendBlock.data(), WriteStream->Read(SendBlock.data(), ChunkSize)};
}

// The bytes of the file read but not yet sent; when all are sent, the next block of the file.
// A block that the socket takes only in part waits in memory for the next FD_WRITE, so no
// byte of the file is read twice.
std::string_view TPowersock::UnsentFileBytes() {
    if (SendBlockFront == SendBlockEnd) {
        const auto left = static_cast<std::size_t>(WriteStream->Size() - WriteStream->Position());
        const std::size_t count = std::min(left, std::size_t{MaxFileBlock});
        if (SendBlock.size() < count)
            SendBlock.resize(count);
        SendBlockFront = 0;
        SendBlockEnd = WriteStream->Read(SendBlock.data(), count);
    }
    return {SendBlock.data() + SendBlockFront, SendBlockEnd - SendBlockFront};
}

// A send failed for good: the queued bytes can never go out. The waiting send raises it.
void TPowersock::FailSend() {
    SendErrorNo = static_cast<std::uint16_t>(LastErrorNo);
    if (!FileTransfer) {
        WriteStream->Clear();
    } else {
        WriteStream->SeekToEnd();
        SendBlockFront = SendBlockEnd = 0;
    }
    if (OnError) {
        TOnErrorEvent handler = OnError;
        handler(*this, SendErrorNo, ErrorText(SendErrorNo));
    }
}

// ---- Receiving ----

void TPowersock::ReadToStream() {
    if (Canceled) {
        // A cancel stops the socket's other notifications until the next wait asks for them
        // again, but not its hearing: what comes is still taken in, and the peer's close still
        // arrives (data left unread would hide it). The FTP session's abort watch cancels its
        // control connection, and the data connection's waits must still learn when it closes.
        WSAAsyncSelect(SocketHandle, WindowHandle, SocketMessage, FD_READ | FD_CLOSE);
        NotificationsStopped = true;
    }
    if (InHandler) {
        ReceiveDeferred = true;
        return;
    }
    InHandler = true;
    bool appended = false;
    try {
        ReceiveChunk(appended);
    } catch (const std::exception&) {
        ReceiveError = std::current_exception(); // the waiting operation raises it
    }
    LeaveHandler();
    if (appended)
        Fire(OnDataAvailable);
}

void TPowersock::ReceiveChunk(bool& appended) {
    Status(8, NMConst::sReadToStream);
    if (!FileTransfer && ReadStream->Size() >= ReadBufferLimit) {
        // Left in the socket: the peer is stopped by its own full send window.
        ReadOverflow = true;
        return;
    }
    // The bytes go at the end. A file being captured is there already: only its writes move
    // it, and a seek on it would cost a system call per block.
    if (ReadStream->Position() != ReadStream->Size())
        ReadStream->SeekToEnd();
    const std::size_t count = ReceiveCount();
    const int N = recv(SocketHandle, ReceiveBlock.data(), static_cast<int>(count), 0);
    if (N == SOCKET_ERROR) {
        LastErrorNo = static_cast<std::uint32_t>(WSAGetLastError());
        if (LastErrorNo == WSAEWOULDBLOCK)
            return; // a "receive more" that found the socket empty: nothing went wrong
        const std::string Text = ErrorText(static_cast<std::uint16_t>(LastErrorNo));
        if (OnError) {
            TOnErrorEvent handler = OnError;
            handler(*this, static_cast<std::uint16_t>(LastErrorNo), Text);
        }
        // What came before the error may be all there is: a capture that ended so is cut off,
        // and the waiting operation must say so instead of ending as if the peer had closed.
        throw ESockError(Text);
    }
    if (N > 0)
        LastProgress = std::chrono::steady_clock::now();
    if (FileTransfer)
        CheckCaptureLimit(N);
    ReadStream->Write(ReceiveBlock.data(), static_cast<std::size_t>(N));
    appended = true;
    if (Transferring) {
        BytesRecvd = Add(BytesRecvd, N);
        Fire(OnPacketRecvd);
    }
    if (N == static_cast<int>(count)) {
        // More is waiting: fetch it at once, and in a file capture in a larger block.
        if (FileTransfer)
            ReceiveBlockSize = std::min(2 * count, std::size_t{MaxFileBlock});
        PostChunkMessage(ReceiveMoreMessage);
    }
}

// Outside a file capture a chunk, so that the receive buffer's bounds hold as they are.
std::size_t TPowersock::ReceiveCount() {
    const std::size_t count = FileTransfer ? ReceiveBlockSize : std::size_t{ChunkSize};
    if (ReceiveBlock.size() < count)
        ReceiveBlock.resize(count);
    return count;
}

std::string TPowersock::Read(std::uint16_t Count) {
    Status(8, NMConst::sReadOpen + std::to_string(Count) + NMConst::sReadClose);
    if (Count > 0) {
        ResumeNotifications();
        StartStallClock();
        WaitTestsFirst([&] {
            return ReadStream->Size() < Count && !Canceled && Connected && !ReadOverflow &&
                   !ReceiveError && !Stalled();
        });
        RaiseIfCanceled();
        RaiseIfReadOverflow();
        if (ReadStream->Size() < Count)
            RaiseReadEnd();
    }
    if (Count == 0)
        Count = static_cast<std::uint16_t>(std::min<std::int64_t>(ReadStream->Size(), 65535));
    return ReadStream->TakeFront(Count);
}

std::string TPowersock::ReadLn() {
    Status(8, NMConst::sReadLn);
    ResumeNotifications();
    StartStallClock();
    const auto waitStart = LastProgress;
    WaitTestsFirst([&] {
        DropRestOfLongLine();
        return ReadStream->Find('\n') < 0 && ReadStream->Size() <= MaxLineLength && !Canceled &&
               Connected && !ReadOverflow && !ReceiveError && !Stalled() && !ReplyOverdue();
    });
    if (Canceled)
        throw EAbortError(NMConst::sReadLnAborted); // Canceled stays set
    RaiseIfReadOverflow();
    const std::int64_t lineEnd = ReadStream->Find('\n');
    if (lineEnd < 0 && ReadStream->Size() <= MaxLineLength) {
        // Bytes kept coming, but the reply they belong to was not whole in time.
        if (Connected && !ReceiveError && ReplyOverdue() && LastProgress > waitStart)
            throw ESockError(NMConst::sReplyWithoutEnd);
        RaiseReadEnd();
    }
    if (lineEnd < 0 || lineEnd > MaxLineLength) {
        // The line is dropped, also the part of it still to come.
        if (lineEnd < 0) {
            ReadStream->Clear();
            DroppingLongLine = true;
        } else {
            TakeLine(lineEnd + 1);
        }
        throw ESockError(NMConst::sLineTooLong);
    }
    return TakeLine(lineEnd + 1);
}

// The first `length` bytes; the rest moves to the spare stream, which becomes the buffer.
std::string TPowersock::TakeLine(std::int64_t length) {
    std::string line(static_cast<std::size_t>(length), '\0');
    ReadStream->Seek(0);
    ReadStream->Read(line.data(), line.size());
    SpareReadStream->Clear();
    SpareReadStream->CopyRestFrom(*ReadStream);
    ReadStream->Clear();
    std::swap(ReadStream, SpareReadStream);
    return line;
}

void TPowersock::DropRestOfLongLine() {
    if (!DroppingLongLine)
        return;
    const std::int64_t lineEnd = ReadStream->Find('\n');
    if (lineEnd < 0) {
        ReadStream->Clear();
        return;
    }
    TakeLine(lineEnd + 1);
    DroppingLongLine = false;
}

// ---- Transaction ----

std::string TPowersock::Transaction(const std::string& Command) {
    Status(8, NMConst::sTransaction);
    ReplyNumber = 0;
    Writeln(Command);
    TakeReply(ReadLn());
    return LastReply;
}

void TPowersock::TakeReply(const std::string& Line) {
    ReplyNumber = 0;
    LastReply = Line;
    if (LastReply.empty())
        return;
    Status(1, LastReply);
    const std::size_t digits =
        std::min<std::size_t>(std::find_if_not(LastReply.begin(), LastReply.end(),
                                               [](char c) { return c >= '0' && c <= '9'; }) -
                                  LastReply.begin(),
                              10);
    if (digits > 0) {
        const long long value = std::stoll(LastReply.substr(0, digits));
        if (value > 32767)
            throw ERangeError("Antwortnummer " + std::to_string(value) +
                              " liegt außerhalb von -32768..32767");
        ReplyNumber = static_cast<std::int16_t>(value);
    }
}

// A read that ended without its bytes: the receive failed, the peer closed, or nothing came.
void TPowersock::RaiseReadEnd() {
    RaiseReceiveError();
    if (!Connected)
        throw ESockError(NMConst::sPeerClosed);
    throw ESockError(NMConst::sReplyTimedOut);
}

void TPowersock::RaiseReceiveError() {
    if (ReceiveError)
        std::rethrow_exception(std::exchange(ReceiveError, nullptr));
}

void TPowersock::RaiseIfReadOverflow() {
    if (ReadOverflow)
        throw ESockError(NMConst::ReadBufferFull(ReadBufferLimit));
}

void TPowersock::CheckCaptureLimit(std::int64_t incoming) {
    if (CaptureLimit > 0 && ReadStream->Size() + incoming > CaptureLimit)
        throw ESockError(NMConst::CaptureTooLarge(CaptureLimit));
}

// A cancel switched notifications off; a wait that starts afresh needs them again, or it would
// never hear of the bytes it waits for.
void TPowersock::ResumeNotifications() {
    if (Canceled || !NotificationsStopped)
        return;
    NotificationsStopped = false;
    WSAAsyncSelect(SocketHandle, WindowHandle, SocketMessage, AllEvents);
}

void TPowersock::StartStallClock() {
    LastProgress = std::chrono::steady_clock::now();
}

bool TPowersock::Stalled() const {
    return StallTimeOut > 0 && std::chrono::steady_clock::now() - LastProgress >
                                   std::chrono::milliseconds(StallTimeOut);
}

bool TPowersock::ControlLost() const {
    return ControlConnection && !ControlConnection->Connected;
}

// The control connection is gone, or its server has given up the transfer: a data connection
// waits for nothing more.
bool TPowersock::ControlEnded() const {
    return ControlLost() || (ControlConnection && ControlConnection->TransferEndedByServer());
}

void TPowersock::RaiseIfControlEnded() {
    if (ControlLost())
        throw ESockError(NMConst::sControlLost);
    if (ControlEnded())
        throw ESockError(NMConst::sTransferEndedByServer);
}

// A control connection that is flooded while the data moves ends the transfer at once.
bool TPowersock::ControlOverflow() const {
    return ControlConnection && ControlConnection->ReadOverflow;
}

void TPowersock::RaiseIfControlOverflow() {
    if (ControlOverflow())
        throw ESockError(NMConst::ReadBufferFull(ControlConnection->ReadBufferLimit));
}

// A wait that Cancel ended: the flag is taken back and the wait's caller gets the abort.
void TPowersock::RaiseIfCanceled() {
    if (Canceled) {
        Canceled = false;
        throw EAbortError(NMConst::sSendAborted);
    }
}

// ---- Files ----

void TPowersock::SendFile(const std::string& FileName) {
    Status(8, NMConst::sSendFile);
    std::unique_ptr<TStream> file =
        std::make_unique<TFileStream>(FileName, TFileStream::Mode::OpenRead);
    FileInPlace transfer(WriteStream, std::move(file), Transferring, FileTransfer);
    SendBlockFront = SendBlockEnd = 0;
    SendDone = false;
    SendErrorNo = 0;
    BytesSent = 0;
    BytesTotal = static_cast<std::int32_t>(std::min<std::int64_t>(WriteStream->Size(), INT32_MAX));
    PostChunkMessage(SendMoreMessage);
    StartStallClock();
    WaitTestsFirst([&] {
        return !SendDone && !Canceled && BytesTotal > 0 && !SendErrorNo && !Stalled() &&
               !ControlOverflow() && !ControlEnded();
    });
    transfer.End();
    RaiseIfCanceled();
    RaiseSendError();
    RaiseIfControlOverflow();
    if (!SendDone && BytesTotal > 0) {
        RaiseIfControlEnded();
        throw ESockError(NMConst::sTransferTimedOut);
    }
    KeepSentBytesAtClose();
}

void TPowersock::CaptureFile(const std::string& FileName) {
    Status(8, NMConst::sCaptureFile);
    std::unique_ptr<TStream> file =
        std::make_unique<TFileStream>(FileName, TFileStream::Mode::Create);
    FileInPlace transfer(ReadStream, std::move(file), Transferring, FileTransfer);
    BytesRecvd = 0;
    TStream& buffered = transfer.Kept();
    if (buffered.Size() > 0) {
        CheckCaptureLimit(buffered.Size());
        buffered.Seek(0);
        ReadStream->CopyRestFrom(buffered);
        BytesRecvd = static_cast<std::int32_t>(buffered.Size());
        buffered.Clear();
    }
    // Data comes in through ReadToStream; the peer's close drains the rest and ends it.
    ResumeNotifications();
    StartStallClock();
    WaitTestsFirst([&] {
        return Connected && !Canceled && !ReceiveError && !Stalled() && !ControlOverflow() &&
               !ControlEnded();
    });
    if (!ReceiveError)
        ReadStream->Flush(); // a write error at the file's end fails the capture too
    transfer.End();
    RaiseIfCanceled();
    RaiseReceiveError();
    RaiseIfControlOverflow();
    if (Connected) {
        RaiseIfControlEnded(); // a data connection that closed first has brought the whole file
        throw ESockError(NMConst::sTransferTimedOut);
    }
}

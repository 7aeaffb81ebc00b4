// The byte streams of the socket component: receive and send buffers in memory or on a file.

#include "Psock.h"

#include "files.h"

#include <algorithm>
#include <cstring>

void TStream::Append(std::string_view bytes) {
    SeekToEnd();
    Write(bytes.data(), bytes.size());
}

// Works in 16 KiB pieces until the source's Read returns 0; both streams' positions advance by
// what was copied.
void TStream::CopyRestFrom(TStream& source) {
    char chunk[16384];
    while (std::size_t n = source.Read(chunk, sizeof chunk))
        Write(chunk, n);
}

// Takes the front, then reads the rest and writes it back from offset 0 with the position at 0.
// For example, "abcdef" with count 2 returns "ab" and leaves "cdef". A count beyond the size
// returns only what was there and leaves the stream empty.
std::string TStream::TakeFront(std::size_t count) {
    std::string front(count, '\0');
    Seek(0);
    front.resize(Read(front.data(), count));
    std::string rest(static_cast<std::size_t>(Size() - Position()), '\0');
    rest.resize(Read(rest.data(), rest.size()));
    Clear();
    Write(rest.data(), rest.size());
    Seek(0);
    return front;
}

std::size_t TMemoryStream::Read(char* buffer, std::size_t count) {
    // A position at or past the end reads nothing, so a Seek beyond the data is harmless here.
    if (Pos >= Size())
        return 0;
    const std::size_t n = std::min(count, static_cast<std::size_t>(Size() - Pos));
    std::memcpy(buffer, Data.data() + Pos, n);
    Pos += static_cast<std::int64_t>(n);
    return n;
}

void TMemoryStream::Write(const char* buffer, std::size_t count) {
    const auto end = static_cast<std::size_t>(Pos) + count;
    // A position past the end is allowed: resize fills the gap with zero bytes before the copy.
    if (end > Data.size())
        Data.resize(end);
    std::memcpy(Data.data() + Pos, buffer, count);
    Pos = static_cast<std::int64_t>(end);
}

std::int64_t TMemoryStream::Find(char byte) const {
    // Searches the whole data from offset 0, whatever the position is.
    const auto found = Data.find(byte);
    return found == std::string::npos ? -1 : static_cast<std::int64_t>(found);
}

void TMemoryStream::Clear() {
    Data.clear();
    Pos = 0;
}

// The file name is the one the game uses (c:\zimbril.tmp); errors name the file that way too.
TFileStream::TFileStream(const std::string& FileName, Mode mode)
    : Name(FileName), Path(platform::MapFileName(FileName)) {
    if (mode == Mode::Create) {
        // Opened for reading as well as writing, so TakeFront and Find can read back what was
        // written.
        if (!File.open(Path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc))
            platform::RaiseCreateError(Name);
        return;
    }
    if (!File.open(Path, std::ios::in | std::ios::binary))
        platform::RaiseOpenError(Name);
    // The size comes from seeking to the end; a failed seek gives a negative offset and raises.
    FileSize = File.pubseekoff(0, std::ios::end, std::ios::in);
    if (FileSize < 0)
        platform::RaiseOpenError(Name);
    File.pubseekpos(0);
}

void TFileStream::Seek(std::int64_t position) {
    // Always through the file buffer: it must be told when reading and writing alternate.
    File.pubseekpos(position);
    Pos = position;
}

std::size_t TFileStream::Read(char* buffer, std::size_t count) {
    const auto n = File.sgetn(buffer, static_cast<std::streamsize>(count));
    Pos += n;
    return static_cast<std::size_t>(n);
}

void TFileStream::Write(const char* buffer, std::size_t count) {
    // A short write (a full disk, say) raises; FileSize follows the farthest byte written.
    const auto n = File.sputn(buffer, static_cast<std::streamsize>(count));
    if (n != static_cast<std::streamsize>(count))
        platform::RaiseCreateError(Name);
    Pos += n;
    FileSize = std::max(FileSize, Pos);
}

std::int64_t TFileStream::Find(char byte) const {
    // Scans from offset 0 with the file buffer's own position, then restores it on both exits, so
    // a following Read or Write continues where it was.
    const auto kept = File.pubseekoff(0, std::ios::cur);
    File.pubseekpos(0);
    std::int64_t offset = 0;
    for (int c; (c = File.sbumpc()) != std::char_traits<char>::eof(); ++offset) {
        if (static_cast<char>(c) == byte) {
            File.pubseekpos(kept);
            return offset;
        }
    }
    File.pubseekpos(kept);
    return -1;
}

void TFileStream::Clear() {
    File.close();
    // Truncates by reopening; if that fails, the file stays closed and the error is raised.
    if (!File.open(Path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc))
        platform::RaiseCreateError(Name);
    FileSize = 0;
    Pos = 0;
}

// A full disk may show only when the buffered rest goes out.
void TFileStream::Flush() {
    if (File.pubsync() != 0)
        platform::RaiseCreateError(Name);
}

#include "LineBuffer.h"

#include "Exception.h"
#include "files.h"

#include <algorithm>
#include <utility>

TextLines TLineBuffer::TakeLines() {
    return std::exchange(lines_, TextLines());
}

void TLineBuffer::SaveToFile(const std::string& name) const {
    std::string bytes;
    for (std::size_t i = 0; i < lines_.Count(); ++i)
        (bytes += lines_.Line(i)) += "\r\n";
    platform::WriteFileBytes(name, bytes);
}

void TLineBuffer::Split(std::string_view piece) {
    for (std::size_t end; (end = piece.find('\n')) != std::string_view::npos;) {
        lines_.AddToOpenLine(piece.substr(0, end));
        lines_.EndOpenLine();
        piece.remove_prefix(end + 1);
    }
    lines_.AddToOpenLine(piece);
}

void TLineBuffer::EndLastLine() {
    if (lines_.HasOpenLine())
        lines_.EndOpenLine();
}

bool TLineBuffer::LoadFromFile(const std::string& name, const KeepGoing& keepGoing) {
    lines_.Clear();
    Breather breathe(keepGoing);
    const bool whole = platform::ReadFileInPieces(
        name,
        [&](std::uint64_t size) {
            if (size > TextLines::MaxBytes)
                throw EFileError("Datei " + name + " ist zu groß");
            // Room for the bytes and for a line per byte (a file of bare LFs): only as much as
            // is used is ever touched, and growing never copies what was read.
            lines_.Reserve(std::size_t(size), std::size_t(size + 1));
        },
        [&](std::string_view piece) {
            // A piece of bare line ends holds a million lines: split a part at a time.
            constexpr std::size_t Part = 64 * 1024;
            for (; !piece.empty(); piece.remove_prefix(std::min(Part, piece.size()))) {
                Split(piece.substr(0, Part));
                if (!breathe())
                    return false;
            }
            return true;
        });
    if (!whole) {
        lines_.Clear();
        return false;
    }
    EndLastLine();
    return true;
}

void TLineBuffer::LoadFromBytes(std::string_view bytes) {
    lines_.Clear();
    Split(bytes);
    EndLastLine();
}

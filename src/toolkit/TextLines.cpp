/*
 * Lines are appended to one byte buffer, and each line's end offset is recorded; the open line is
 * the bytes past the last end. Every append is checked against MaxBytes first, so the 32-bit
 * offsets never overflow.
 */
#include "TextLines.h"

#include <stdexcept>

void TextLines::CheckRoomFor(std::size_t more) const {
    if (bytes_.size() + more > MaxBytes)
        throw std::length_error("text lines past 4 GiB");
}

void TextLines::Reserve(std::size_t bytes, std::size_t lines) {
    bytes_.reserve(bytes);
    ends_.reserve(lines);
}

void TextLines::Add(std::string_view line) {
    CheckRoomFor(line.size());
    bytes_ += line;
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
}

void TextLines::Clear() {
    std::string().swap(bytes_);
    std::vector<std::uint32_t>().swap(ends_);
}

void TextLines::Truncate(std::size_t count) {
    if (count >= ends_.size())
        return;
    // With ends 3, 7 and 12, Truncate(2) keeps 7 bytes, which are the first two lines.
    bytes_.resize(count == 0 ? 0 : ends_[count - 1]);
    ends_.resize(count);
}

void TextLines::AddToOpenLine(std::string_view piece) {
    CheckRoomFor(piece.size());
    bytes_ += piece;
}

void TextLines::EndOpenLine() {
    const std::size_t start = ends_.empty() ? 0 : ends_.back();
    // Stripping stops at start, so an open line made only of CRs never trims the line before it.
    while (bytes_.size() > start && bytes_.back() == '\r')
        bytes_.pop_back();
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
}

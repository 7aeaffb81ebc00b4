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

void TextLines::Insert(std::size_t index, std::string_view line) {
    CheckRoomFor(line.size());
    const std::uint32_t start = index == 0 ? 0 : ends_[index - 1];
    bytes_.insert(start, line);
    const auto grown = static_cast<std::uint32_t>(line.size());
    ends_.insert(ends_.begin() + std::ptrdiff_t(index), start + grown);
    for (std::size_t i = index + 1; i < ends_.size(); ++i)
        ends_[i] += grown;
}

void TextLines::Clear() {
    std::string().swap(bytes_);
    std::vector<std::uint32_t>().swap(ends_);
}

void TextLines::AddToOpenLine(std::string_view piece) {
    CheckRoomFor(piece.size());
    bytes_ += piece;
}

void TextLines::EndOpenLine() {
    const std::size_t start = ends_.empty() ? 0 : ends_.back();
    while (bytes_.size() > start && bytes_.back() == '\r')
        bytes_.pop_back();
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
}

#pragma once
// Lines of text kept compact: their bytes one after the other in one buffer, and where each
// one ends. A million short lines cost little more than their bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TextLines {
public:
    // The buffer addresses its bytes with 32 bits.
    static constexpr std::uint64_t MaxBytes = UINT32_MAX;

    std::size_t Count() const { return ends_.size(); }
    bool Empty() const { return ends_.empty(); }
    std::string_view Line(std::size_t index) const {
        const std::uint32_t start = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(bytes_).substr(start, ends_[index] - start);
    }
    std::size_t ByteCount() const { return bytes_.size(); }

    void Reserve(std::size_t bytes, std::size_t lines);
    void Add(std::string_view line);
    // Frees the memory too.
    void Clear();
    // Drops the lines from `count` on.
    void Truncate(std::size_t count);

    // A line built in pieces: bytes go to the open line until it is ended.
    void AddToOpenLine(std::string_view piece);
    // Ends the open line; any CRs at its end belong to the line end, not to the line.
    void EndOpenLine();
    bool HasOpenLine() const { return bytes_.size() > (ends_.empty() ? 0 : ends_.back()); }

private:
    void CheckRoomFor(std::size_t more) const;

    std::string bytes_;
    std::vector<std::uint32_t> ends_;
};

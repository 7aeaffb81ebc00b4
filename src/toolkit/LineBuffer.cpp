#include "LineBuffer.h"

#include "files.h"

void TLineBuffer::SaveToFile(const std::string& name) const {
    std::string bytes;
    for (const std::string& line : lines_)
        bytes += line + "\r\n";
    platform::WriteFileBytes(name, bytes);
}

void TLineBuffer::LoadFromFile(const std::string& name) {
    LoadFromBytes(platform::ReadFileBytes(name));
}

void TLineBuffer::LoadFromBytes(const std::string& bytes) {
    lines_.clear();
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::size_t stop = end;
        if (stop > start && bytes[stop - 1] == '\r')
            --stop;
        lines_.push_back(bytes.substr(start, stop - start));
        start = end + 1;
    }
}

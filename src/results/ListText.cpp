#include "ListText.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>

namespace {

// 0x80 to 0x9F of Windows-1252; 0 where the code page leaves a byte undefined.
constexpr std::array<char16_t, 32> Windows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr QChar Replacement(0xFFFD);

QString FromWindows1252(std::string_view line) {
    QString text;
    text.reserve(static_cast<qsizetype>(line.size()));
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte < 0xA0) {
            const char16_t mapped = Windows1252High[byte - 0x80];
            text += mapped ? QChar(mapped) : Replacement;
        } else {
            text += QChar(byte); // the rest of the code page is Latin-1
        }
    }
    return text;
}

// Bytes at the end that start a UTF-8 sequence the cut left incomplete.
std::string_view WithoutBrokenTail(std::string_view line) {
    std::size_t lead = line.size();
    while (lead > 0 && line.size() - lead < 4 &&
           (static_cast<unsigned char>(line[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return line;
    const auto byte = static_cast<unsigned char>(line[lead - 1]);
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return line.size() - (lead - 1) < length ? line.substr(0, lead - 1) : line;
}

} // namespace

QString ListEntryText(std::string_view line) {
    // Most lines are plain printable ASCII: nothing to decode or mark.
    if (line.size() <= std::size_t{MaxListEntryLength} &&
        std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
    // Only what can be shown is looked at: a line of megabytes is cut before decoding.
    const bool cut = line.size() > std::size_t{MaxListEntryLength} * 4;
    if (cut)
        line = WithoutBrokenTail(line.substr(0, std::size_t{MaxListEntryLength} * 4));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
    if (utf8.hasError())
        text = FromWindows1252(line);
    for (QChar& c : text) {
        if (c != u'\t' && DisturbsALine(c.unicode()))
            c = Replacement;
    }
    if (cut || text.size() > MaxListEntryLength)
        text = text.left(MaxListEntryLength) + QChar(0x2026);
    return text;
}

#pragma once
// How a line of a downloaded text file reads in a list: UTF-8 where it is valid UTF-8, else
// Windows-1252 (what older clients wrote); characters that would break, reorder or hide a line
// shown as a replacement mark, and a line too long to read cut short with an ellipsis.

#include <QString>

#include <string_view>

inline constexpr int MaxListEntryLength = 1000;

// A control character (C0, DEL, C1), a line or paragraph separator, or a bidirectional
// override or isolate: one of them in a score line could start another line, or turn or hide
// what stands after it in every player's list.
constexpr bool DisturbsALine(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

QString ListEntryText(std::string_view line);

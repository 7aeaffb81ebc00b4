#pragma once
// How a line of a downloaded text file reads in a list: UTF-8 where it is valid UTF-8, else
// Windows-1252 (what older clients wrote); control characters shown as a replacement mark,
// and a line too long to read cut short with an ellipsis.

#include <QString>

#include <string_view>

inline constexpr int MaxListEntryLength = 1000;

QString ListEntryText(std::string_view line);

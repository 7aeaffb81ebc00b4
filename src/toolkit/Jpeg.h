#pragma once
// Decoding of JPEG pictures with the JPEG library.

#include <QImage>

#include <string_view>

// Decodes a whole JPEG file held in memory to a 24-bit picture. Raises an Exception with the
// decoder's message when the data is not a picture it can read.
QImage DecodeJpeg(std::string_view data);

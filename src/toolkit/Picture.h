#pragma once
// Pictures of the screens. Copying one is cheap (the pixels are shared).

#include <QImage>
#include <QString>

using TPicture = QImage;

// A picture stored with the program (a BMP or PNG under the program's picture resources, by
// file name). A missing picture is an empty picture.
TPicture StoredPicture(const QString& name);

// A JPEG picture stored with the program, decoded with the JPEG library. A broken picture
// raises an Exception saying so.
TPicture StoredJpeg(const QString& name);

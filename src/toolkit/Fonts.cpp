#include "Fonts.h"

QFont ScreenFont(FontFace face, int pixelHeight, bool bold) {
    // Liberation Sans has Arial's metrics; it also stands in for the small dialog font.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    if (face == FontFace::MsSansSerif)
        font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

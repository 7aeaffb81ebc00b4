#pragma once
// The fonts the screens name, mapped to fonts this system has. Sizes are character heights in
// pixels, as the screens give them.

#include <QFont>

enum class FontFace { MsSansSerif, Arial };

QFont ScreenFont(FontFace face, int pixelHeight, bool bold = false);

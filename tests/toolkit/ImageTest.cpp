/*
 * Checks how the image control paints a 6 x 4 sprite onto an azure backdrop by reading pixels of
 * the grabbed backdrop. The control sits at (2, 2), so backdrop (x, y) shows picture (x - 2, y -
 * 2) unless stretched. Transparent pictures leave out the colour of their bottom-left pixel and
 * whatever the picture does not cover. Opaque ones are clipped at the control's edge or scaled to
 * fill it, and auto-size takes on the picture's size.
 */
#include "Image.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

const QColor Magenta(255, 0, 255);
const QColor Azure(0, 128, 255);

// A 6 x 4 picture on magenta with a red 2 x 2 block at (1, 1).
TPicture Sprite(QColor background = Magenta) {
    QImage picture(6, 4, QImage::Format_RGB32);
    picture.fill(background);
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 2; ++x)
            picture.setPixelColor(x, y, Qt::red);
    return picture;
}

// An azure backdrop, holding the image control under test at (2, 2), grabbed as shown.
QImage Shown(QWidget& backdrop) {
    backdrop.resize(20, 12);
    QPalette colours;
    colours.setColor(QPalette::Window, Azure);
    backdrop.setPalette(colours);
    // Without auto fill the palette's window colour is not painted, and uncovered parts of the
    // backdrop would not read as azure.
    backdrop.setAutoFillBackground(true);
    return backdrop.grab().toImage();
}

} // namespace

TEST(Image, TransparentImageLeavesOutTheBottomLeftColourAndWhatItDoesNotCover) {
    QWidget backdrop;
    TImage image(&backdrop, 2, 2, 8, 3); // clips the picture's last row, wider than the picture
    image.SetTransparent(true);
    image.SetPicture(Sprite());
    const QImage shown = Shown(backdrop);
    // Picture (1, 1), the red block's corner, lands at backdrop (3, 3) because the control is at
    // (2, 2).
    EXPECT_EQ(shown.pixelColor(3, 3), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(2, 2), Azure) << "magenta is left out";
    EXPECT_EQ(shown.pixelColor(9, 3), Azure) << "beyond the picture";
    // Every pixel of the grab is scanned, so the left-out colour may show nowhere, inside the
    // control or around it.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            ASSERT_NE(shown.pixelColor(x, y), Magenta) << x << "," << y;
}

TEST(Image, LeftOutColourIsThatOfThePicturesBottomLeftPixel) {
    QWidget backdrop;
    TImage image(&backdrop, 2, 2, 6, 4);
    image.SetTransparent(true);
    TPicture picture = Sprite(Qt::green);
    picture.setPixelColor(0, 0, Magenta); // magenta elsewhere is drawn
    image.SetPicture(picture);
    const QImage shown = Shown(backdrop);
    EXPECT_EQ(shown.pixelColor(2, 2), Magenta);
    // (4, 5) is picture (2, 3), in the green bottom row, which is left out.
    EXPECT_EQ(shown.pixelColor(4, 5), Azure);
}

TEST(Image, OpaqueImageIsDrawnUnscaledAndClippedOrStretched) {
    QWidget backdrop;
    TImage image(&backdrop, 2, 2, 3, 3);
    image.SetPicture(Sprite());
    QImage shown = Shown(backdrop);
    EXPECT_EQ(shown.pixelColor(2, 2), Magenta);
    EXPECT_EQ(shown.pixelColor(3, 3), QColor(Qt::red));
    // Backdrop x 5 is control x 3, one past the control's width of 3, though the picture is 6
    // wide.
    EXPECT_EQ(shown.pixelColor(5, 2), Azure) << "clipped at the control's edge";

    image.setGeometry(2, 2, 12, 8);
    image.SetStretch(true);
    shown = Shown(backdrop);
    // Stretching 6 x 4 into 12 x 8 doubles each pixel: backdrop (13, 9) is control (11, 7), which
    // is picture (5, 3); (5, 5) is control (3, 3), which is picture (1, 1).
    EXPECT_EQ(shown.pixelColor(13, 9), Magenta) << "stretched to the whole control";
    EXPECT_EQ(shown.pixelColor(5, 5), QColor(Qt::red));
}

TEST(Image, AutoSizeTakesThePicturesSize) {
    TImage image(nullptr, 0, 0, 35, 48);
    image.SetAutoSize(true);
    image.SetPicture(Sprite());
    EXPECT_EQ(image.size(), QSize(6, 4));
}

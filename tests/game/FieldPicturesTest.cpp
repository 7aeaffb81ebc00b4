// What the playing field shows: the stored pictures, and the field as the player sees it.

#include "Screens.h"

namespace {

// Azure is the sky colour; Magenta is the background colour the sprites are stored with, checked
// in StoredPictures.
const QColor Azure(0, 128, 255);
const QColor Magenta(255, 0, 255);

// 230 on every channel separates the label text's solid strokes from the blended edges.
bool NearWhite(QRgb pixel) {
    return qRed(pixel) >= 230 && qGreen(pixel) >= 230 && qBlue(pixel) >= 230;
}

// The bottom-left pixel is taken as the background colour, so any pixel that differs counts as
// drawn; points outside the picture count as not drawn, so overlap scans never read past its
// edges.
bool Opaque(const TPicture& picture, int x, int y) {
    return picture.rect().contains(x, y) &&
           picture.pixel(x, y) != picture.pixel(0, picture.height() - 1);
}

} // namespace

// Only sprites need the magenta corner; ground and icon are checked for size alone.
TEST(StoredPictures, SizesAndTheMagentaBackground) {
    struct Case {
        const char* name;
        QSize size;
        bool sprite;
    } cases[] = {
        {"zimbril-low.bmp", {35, 48}, true},   {"zimbril-half.bmp", {35, 48}, true},
        {"zimbril-up.bmp", {35, 48}, true},    {"zimbril-knocked.bmp", {35, 48}, true},
        {"hammer-raised.bmp", {81, 80}, true}, {"hammer-striking.bmp", {100, 80}, true},
        {"ground.bmp", {3, 100}, false},       {"icon.png", {32, 32}, false},
    };
    for (const Case& c : cases) {
        const TPicture picture = StoredPicture(c.name);
        EXPECT_EQ(picture.size(), c.size) << c.name;
        // A picture that failed to load already fails the size check, so its pixels are not read.
        if (c.sprite && !picture.isNull()) {
            EXPECT_EQ(picture.pixelColor(0, picture.height() - 1), Magenta) << c.name;
        }
    }
    EXPECT_EQ(StoredJpeg("logo.jpg").size(), QSize(390, 58));
    EXPECT_EQ(StoredJpeg("ad1.jpg").size(), QSize(468, 60));
    EXPECT_EQ(StoredJpeg("ad2.jpg").size(), QSize(468, 60));
}

class FieldPixels : public ScreensTest {
protected:
    // Places the zimbril at field position 300,72 with picture ImageSource0, so the pixel tests
    // know where it lies.
    FieldPixels() {
        Main->Show();
        Main->ImageZimbril->SetPicture(Main->ImageSource0);
        Main->ImageZimbril->move(300, 72);
    }
    // Converting to RGB32 lets pixel colours be compared without alpha getting in the way.
    QImage Grab() { return Main->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

TEST_F(FieldPixels, AzureSkyGreenGroundAndNoMagentaAnywhere) {
    const QImage field = Grab();
    ASSERT_EQ(field.size(), QSize(650, 179));
    EXPECT_EQ(field.pixelColor(500, 20), Azure);
    const QColor ground = field.pixelColor(600, 120);
    EXPECT_EQ(ground.red(), 0);
    EXPECT_EQ(ground.blue(), 0);
    // Only the hue family is pinned: no red or blue, and a green clearly above dark.
    EXPECT_GT(ground.green(), 64);
    // Scans every pixel, so the magenta background must be removed wherever a sprite is drawn.
    for (int y = 0; y < field.height(); ++y)
        for (int x = 0; x < field.width(); ++x)
            ASSERT_NE(field.pixelColor(x, y), Magenta) << x << "," << y;
}

TEST_F(FieldPixels, ZimbrilStandsInFrontOfTheHammer) {
    const TPicture& zimbril = Main->ImageSource0;
    Main->ImageHammer->SetPicture(Main->ImageSource5);
    Main->ImageHammer->move(280, 60);
    int compared = 0;
    const QImage field = Grab();
    // Zimbril pixel x,y lands at field 300+x,72+y, which is hammer pixel 20+x,12+y because the
    // hammer sits at 280,60; where both are drawn the field must show the zimbril's pixel.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 33; ++x)
            if (Opaque(zimbril, x, y) && Opaque(Main->ImageSource5, 300 + x - 280, 72 + y - 60)) {
                ASSERT_EQ(field.pixel(300 + x, 72 + y), zimbril.pixel(x, y)) << x << "," << y;
                ++compared;
            }
    // More than 20 shared pixels proves the pictures really overlap, so the loop cannot pass
    // having compared nothing.
    EXPECT_GT(compared, 20) << "the two pictures should overlap";
}

TEST_F(FieldPixels, LabelsStandInFrontOfTheHammer) {
    Main->LabelTime->SetCaption("-888888");
    const QRect label = Main->LabelTime->geometry();
    Main->ImageHammer->hide();
    // The bare grab, without the hammer, shows which pixels belong to the text.
    const QImage bare = Grab();
    Main->ImageHammer->show();
    Main->ImageHammer->SetPicture(Main->ImageSource5);
    Main->ImageHammer->move(label.x() - 20, label.y() - 45); // the handle lies over the label
    const QImage covered = Grab();
    int textPixels = 0;
    for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x)
            // The text's solid strokes (its anti-aliased edges blend with what lies behind).
            if (NearWhite(bare.pixel(x, y))) {
                ++textPixels;
                // Each solid stroke pixel must stay near white once the hammer covers the label.
                EXPECT_TRUE(NearWhite(covered.pixel(x, y))) << x << "," << y;
            }
    EXPECT_GT(textPixels, 5);
    // A difference elsewhere in the label area proves the hammer was drawn there at all.
    EXPECT_NE(covered, bare) << "the hammer should show around the label's text";
}

TEST_F(FieldPixels, ScoreOf100OrMoreGrowsTheLabelToTheRight) {
    const QPoint at = Main->LabelZimbril->pos();
    const int narrow = Main->LabelZimbril->width();
    // A four-digit caption must widen the label while its left edge stays put, and it must still
    // end before Label3.
    Main->LabelZimbril->SetCaption("1000");
    EXPECT_EQ(Main->LabelZimbril->pos(), at);
    EXPECT_GT(Main->LabelZimbril->width(), narrow);
    EXPECT_LT(Main->LabelZimbril->geometry().right(), Main->Label3->x());
}

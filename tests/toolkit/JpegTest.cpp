/*
 * Encodes a flat 40 x 20 colour at quality 95 with Qt's writer and decodes it with DecodeJpeg. The
 * size must match exactly and the centre colour within 8 per channel, as JPEG is lossy. Empty,
 * foreign, truncated and garbage-tailed data must throw Exception.
 */
#include "Jpeg.h"

#include "Exception.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace {
std::string EncodedJpeg() {
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(picture.save(&buffer, "JPG", 95));
    return bytes.toStdString();
}
} // namespace

TEST(Jpeg, DecodesAPictureToItsSizeAndColours) {
    const QImage picture = DecodeJpeg(EncodedJpeg());
    ASSERT_EQ(picture.size(), QSize(40, 20));
    const QColor middle = picture.pixelColor(20, 10);
    EXPECT_NEAR(middle.red(), 200, 8);
    EXPECT_NEAR(middle.green(), 30, 8);
    EXPECT_NEAR(middle.blue(), 40, 8);
}

TEST(Jpeg, BrokenPicturesRaiseInsteadOfCrashing) {
    const std::string whole = EncodedJpeg();
    const std::string broken[] = {"", "not a picture", whole.substr(0, 30),
                                  whole.substr(0, 2) + std::string(200, '\xff')};
    for (const std::string& data : broken)
        EXPECT_THROW(DecodeJpeg(data), Exception) << data.size() << " bytes";
}

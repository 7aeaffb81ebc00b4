/*
 * Shows a picture at the top left, centred or stretched, and passes mouse moves, presses, releases
 * and clicks to its handlers. SetPicture and SetTransparent rebuild the drawn pixmap through
 * Prepare, while stretch and centre only repaint. With auto size on, the widget takes the
 * picture's size.
 */
#include "Image.h"

#include <QMouseEvent>
#include <QPainter>

TImage::TImage(QWidget* parent, int left, int top, int width, int height) : QWidget(parent) {
    setGeometry(left, top, width, height);
    setMouseTracking(true);
}

void TImage::SetPicture(const TPicture& picture) {
    picture_ = picture;
    Prepare();
    // An empty picture leaves the widget's size as it was.
    if (autoSize_ && !picture_.isNull())
        resize(picture_.size());
    update();
}

void TImage::SetStretch(bool stretch) {
    stretch_ = stretch;
    update();
}

void TImage::SetCenter(bool center) {
    center_ = center;
    update();
}

void TImage::SetTransparent(bool transparent) {
    transparent_ = transparent;
    Prepare();
    update();
}

void TImage::SetAutoSize(bool autoSize) {
    autoSize_ = autoSize;
    if (autoSize_ && !picture_.isNull())
        resize(picture_.size());
}

void TImage::Prepare() {
    if (picture_.isNull()) {
        drawn_ = QPixmap();
        return;
    }
    if (!transparent_) {
        drawn_ = QPixmap::fromImage(picture_);
        return;
    }
    // In ARGB32 each pixel is one QRgb, so a scan line can be read as an array of them.
    QImage see = picture_.convertToFormat(QImage::Format_ARGB32);
    // The bottom-left pixel's colour becomes fully clear wherever it appears in the picture.
    const QRgb leftOut = see.pixel(0, see.height() - 1);
    for (int y = 0; y < see.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(see.scanLine(y));
        for (int x = 0; x < see.width(); ++x)
            if (line[x] == leftOut)
                line[x] = qRgba(0, 0, 0, 0);
    }
    drawn_ = QPixmap::fromImage(see);
}

void TImage::paintEvent(QPaintEvent*) {
    if (drawn_.isNull())
        return;
    QPainter painter(this);
    // Pixel art: scaled (stretched, or on a high-density screen) without blur.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Stretch wins over centre when both are set; a centred picture larger than the widget gets a
    // negative offset and is cut on both sides.
    if (stretch_)
        painter.drawPixmap(rect(), drawn_);
    else if (center_)
        painter.drawPixmap((width() - drawn_.width()) / 2, (height() - drawn_.height()) / 2,
                           drawn_);
    else
        painter.drawPixmap(0, 0, drawn_);
}

void TImage::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    CallHandler(OnMouseMove, this, at.x(), at.y());
}

void TImage::mousePressEvent(QMouseEvent*) {
    CallHandler(OnMouseDown, this);
}

// Qt reports the second press of a double click apart; for the game it is a press like any.
void TImage::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    CallHandler(OnMouseUp, this);
    // A click needs a left-button release inside the widget; a release after dragging outside
    // gives OnMouseUp only.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        CallHandler(OnClick, this);
}

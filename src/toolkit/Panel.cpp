/*
 * The panel paints itself: a fill of color_, then, when loweredBevel_ is set, a one-pixel bevel in
 * the palette's Dark and Light colours.
 */
#include "Panel.h"

#include <QPainter>

TPanel::TPanel(QWidget* parent, int left, int top, int width, int height, const QColor& color,
               bool loweredBevel)
    : QWidget(parent), color_(color), loweredBevel_(loweredBevel) {
    setGeometry(left, top, width, height);
}

void TPanel::SetColor(const QColor& color) {
    color_ = color;
    // update() schedules a repaint so the new colour shows; without it the old fill stays until
    // something else repaints the panel.
    update();
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), color_);
    if (loweredBevel_) {
        // One pixel: shadow at the top and left, light at the bottom and right.
        const QRect r = rect();
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
    }
}

/*
 * The short constructor makes a label that sizes itself to its text. The long one keeps a fixed
 * rectangle with the given alignment and wrapping. SetCaption and SetFont refit only self-sizing
 * labels.
 */
#include "Label.h"

#include <QMouseEvent>

TLabel::TLabel(QWidget* parent, const QString& caption, int left, int top)
    : QLabel(caption, parent), autoSize_(true) {
    // With top-left alignment, adjustSize keeps (left, top) and grows the label to the right and
    // down.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    move(left, top);
    adjustSize();
}

TLabel::TLabel(QWidget* parent, const QString& caption, int left, int top, int width, int height,
               Qt::Alignment alignment, bool wordWrap)
    : QLabel(caption, parent), autoSize_(false) {
    setAlignment(alignment);
    setWordWrap(wordWrap);
    setGeometry(left, top, width, height);
}

void TLabel::SetCaption(const QString& caption) {
    setText(caption);
    if (autoSize_)
        adjustSize();
}

void TLabel::SetFont(const QFont& font) {
    setFont(font);
    if (autoSize_)
        adjustSize();
}

void TLabel::SetColor(const QColor& color) {
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, color);
    setPalette(colors);
}

void TLabel::SetClickable(TNotifyEvent onClick) {
    onClick_ = std::move(onClick);
    setCursor(Qt::PointingHandCursor);
}

// The click fires only when the left button is released inside the label, so dragging off cancels
// it. The base handler runs in every case.
void TLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (onClick_ && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()))
        CallHandler(onClick_, this);
    QLabel::mouseReleaseEvent(event);
}

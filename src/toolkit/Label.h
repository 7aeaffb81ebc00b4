#pragma once
// A label with a transparent background. By default it sizes itself to its text, growing to the
// right; a fixed-size label keeps its rectangle and aligns its text inside it.

#include "Events.h"

#include <QLabel>

class TLabel : public QLabel {
public:
    TLabel(QWidget* parent, const QString& caption, int left, int top);
    TLabel(QWidget* parent, const QString& caption, int left, int top, int width, int height,
           Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop, bool wordWrap = false);

    void SetCaption(const QString& caption);
    void SetColor(const QColor& color);
    void SetFont(const QFont& font);
    // A link: a hand cursor and a click handler.
    void SetClickable(TNotifyEvent onClick);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool autoSize_;
    TNotifyEvent onClick_;
};

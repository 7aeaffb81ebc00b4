#pragma once
// An image control. It draws its picture unscaled at its top-left corner, clipped by its
// rectangle, or stretched over the whole control. A transparent image leaves out every pixel of
// the colour of its picture's bottom-left pixel. It also passes on the pointer: moves (with no
// button held as well), presses of any button, the second press of a double click as a press,
// and releases.

#include "Events.h"
#include "Picture.h"

#include <QPixmap>
#include <QWidget>

class TImage : public QWidget {
public:
    TImage(QWidget* parent, int left, int top, int width, int height);

    void SetPicture(const TPicture& picture);
    const TPicture& Picture() const { return picture_; }
    void SetStretch(bool stretch);
    // Unscaled, in the middle of the control instead of at its top-left corner.
    void SetCenter(bool center);
    void SetTransparent(bool transparent);
    // The control takes the size of each picture it is given.
    void SetAutoSize(bool autoSize);

    TMouseEvent OnMouseMove;
    TNotifyEvent OnMouseDown;
    TNotifyEvent OnMouseUp;
    TNotifyEvent OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Prepare();

    TPicture picture_;
    QPixmap drawn_; // the picture as drawn: with the left-out colour made see-through
    bool stretch_ = false;
    bool center_ = false;
    bool transparent_ = false;
    bool autoSize_ = false;
};

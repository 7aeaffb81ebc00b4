/*
 * Places a push button and sends each click to OnClick.
 */
#include "Button.h"

TButton::TButton(QWidget* parent, const QString& caption, int left, int top, int width, int height)
    : QPushButton(caption, parent) {
    setGeometry(left, top, width, height);
    // Enter is left to the form's keys.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { CallHandler(OnClick, this); });
}

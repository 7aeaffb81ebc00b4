#pragma once
// A push button; its click handler runs under the application's error report.

#include "Events.h"

#include <QPushButton>

class TButton : public QPushButton {
public:
    TButton(QWidget* parent, const QString& caption, int left, int top, int width, int height);

    TNotifyEvent OnClick;
};

#pragma once
// A horizontal rule: the etched top edge of a bevel.

#include <QWidget>

class TBevel : public QWidget {
public:
    TBevel(QWidget* parent, int left, int top, int width, int height);

protected:
    void paintEvent(QPaintEvent* event) override;
};

#pragma once
// A panel: a coloured rectangle that holds other controls, optionally with a lowered bevel.

#include <QWidget>

class TPanel : public QWidget {
public:
    TPanel(QWidget* parent, int left, int top, int width, int height, const QColor& color,
           bool loweredBevel = false);

    void SetColor(const QColor& color);
    QColor Color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    bool loweredBevel_;
};

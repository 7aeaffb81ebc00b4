#pragma once
// A status bar along the bottom edge with one sunken panel. As the only and last panel it
// spans the whole bar, whatever width it was given.

#include <QLabel>
#include <QWidget>

class TStatusBar : public QWidget {
public:
    TStatusBar(QWidget* parent, int left, int top, int width, int height);

    void SetPanelText(const QString& text);
    QString PanelText() const;

private:
    QLabel* panel_;
};

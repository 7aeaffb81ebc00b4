#include "StatusBar.h"

TStatusBar::TStatusBar(QWidget* parent, int left, int top, int width, int height)
    : QWidget(parent), panel_(new QLabel(this)) {
    setGeometry(left, top, width, height);
    // The panel leaves room for the size grip's corner, as a status bar's last panel does, and
    // a row below it, so that its bottom edge is not lost in the window's edge.
    panel_->setGeometry(0, 2, width - 2, height - 3);
    panel_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    panel_->setIndent(2);
    panel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TStatusBar::SetPanelText(const QString& text) {
    panel_->setText(text);
}

QString TStatusBar::PanelText() const {
    return panel_->text();
}

#include "Form.h"

#include "Button.h"
#include "Fonts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>

TForm::TForm(const QString& caption, int clientWidth, int clientHeight, Border border,
             bool stayOnTop) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (border == Border::Single)
        flags |= Qt::WindowMinimizeButtonHint;
    if (stayOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    setWindowTitle(caption);
    setFixedSize(clientWidth, clientHeight);
    setFont(ScreenFont(FontFace::MsSansSerif, 11));
    setAutoFillBackground(true);
    setPalette(QApplication::palette());
}

void TForm::Show() {
    show();
    raise();
    activateWindow();
}

void TForm::Hide() {
    hide();
}

void TForm::Close() {
    if (mainForm_) {
        EndProgram();
        return;
    }
    CallHandler(OnClose, this);
    hide();
}

// Not quit(): that would ask every window to close, and the screens refuse a frame close.
void TForm::EndProgram() {
    QCoreApplication::exit(0);
}

void TForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window restored from the task bar is no new showing of the screen.
    if (event->spontaneous())
        return;
    if (!shownBefore_) {
        shownBefore_ = true;
        CenterOnScreen();
    }
    CallHandler(OnShow, this);
}

void TForm::closeEvent(QCloseEvent* event) {
    // Only the window frame sends a close event; Close() does its work without one.
    event->ignore();
    if (mainForm_ || frameCloseEndsProgram_) {
        CallHandler(OnClose, this);
        EndProgram();
        return;
    }
    Close();
}

void TForm::keyPressEvent(QKeyEvent* event) {
    auto press = [](TButton* button) {
        if (button && button->isEnabled() && button->isVisible()) {
            button->click();
            return true;
        }
        return false;
    };
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The default button, or the focused button where there is none.
        if (defaultButton_ ? press(defaultButton_) : press(dynamic_cast<TButton*>(focusWidget())))
            return;
        break;
    case Qt::Key_Escape:
        if (press(cancelButton_))
            return;
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void TForm::CenterOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

#pragma once
// A screen: a top-level window with a fixed client size, centred when first shown (later shows
// keep the position), with default and cancel buttons for Enter and Esc, a show handler that
// runs inside Show() before the window is drawn, and the close rules of the program.

#include "Events.h"

#include <QPointer>
#include <QWidget>

#include "Button.h"

class TForm : public QWidget {
public:
    enum class Border { Single, Dialog };

    TForm(const QString& caption, int clientWidth, int clientHeight, Border border,
          bool stayOnTop = false);

    void Show();
    void Hide();
    // For the main window: ends the program. For any other: runs the close handler and hides.
    void Close();

    bool IsMainForm() const { return mainForm_; }
    void SetMainForm(bool main) { mainForm_ = main; }

    // Closing through the window frame ends the program (a screen that offers no way back).
    void SetFrameCloseEndsProgram(bool ends) { frameCloseEndsProgram_ = ends; }

    void SetDefaultButton(TButton* button) { defaultButton_ = button; }
    void SetCancelButton(TButton* button) { cancelButton_ = button; }

    TNotifyEvent OnShow;
    TNotifyEvent OnClose;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CenterOnScreen();
    static void EndProgram();

    bool mainForm_ = false;
    bool frameCloseEndsProgram_ = false;
    bool shownBefore_ = false;
    QPointer<TButton> defaultButton_;
    QPointer<TButton> cancelButton_;
};

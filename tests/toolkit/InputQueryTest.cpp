// The modal name dialog: what it shows, what its buttons and its close return, its layout.

#include "InputQuery.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs `answer` on the dialog as soon as it is up.
void WhenUp(std::function<void(QDialog&)> answer) {
    // Made on the heap with no parent, so it outlives this call and keeps ticking inside the
    // dialog's modal loop; deleteLater frees it once the dialog has been answered.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Ticks that find no visible modal dialog do nothing and wait another 5 ms.
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before answering, so a dialog that stays up a little longer is not answered
        // twice.
        timer->stop();
        timer->deleteLater();
        answer(*dialog);
    });
    timer->start();
}

// Returns the first push button whose text matches exactly, or null when none does.
QPushButton* Button(QDialog& dialog, const QString& text) {
    for (auto* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

TEST(InputQuery, OkReturnsTheEditedTextOthersKeepTheOldOne) {
    const struct {
        const char* name;
        std::function<void(QDialog&)> close;
        bool result;
        QString value;
    } cases[] = {
        {"OK", [](QDialog& d) { Button(d, "OK")->click(); }, true, "new"},
        {"Abbrechen", [](QDialog& d) { Button(d, "Abbrechen")->click(); }, false, "old"},
        {"TitleBarClose", [](QDialog& d) { d.close(); }, false, "old"},
        {"Esc", [](QDialog& d) { d.reject(); }, false, "old"},
    };
    for (const auto& c : cases) {
        QString value = "old";
        // Armed before InputQuery opens the dialog; the dialog's modal loop then runs the timer.
        WhenUp([&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>()->setText("new");
            c.close(dialog);
        });
        // Only OK writes the typed text back and returns true, while the other three ways of
        // closing leave "old" in place.
        EXPECT_EQ(InputQuery("Zimbril", "Your name:", value, 255), c.result) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST(InputQuery, ShowsCaptionPromptAndTheTextSelectedWithinItsLimit) {
    // 300 characters against a limit of 255: the edit holds the first 255, all selected, and OK
    // returns those.
    QString value = QString(300, 'n');
    WhenUp([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Zimbril");
        EXPECT_EQ(dialog.findChild<QLabel*>()->text(), "Your name:");
        auto* edit = dialog.findChild<QLineEdit*>();
        EXPECT_EQ(edit->maxLength(), 255);
        EXPECT_EQ(edit->selectedText(), QString(255, 'n'));
        EXPECT_TRUE(Button(dialog, "OK")->isDefault());
        // Laid out in dialog units: the buttons side by side on one row, OK first.
        EXPECT_EQ(Button(dialog, "OK")->y(), Button(dialog, "Abbrechen")->y());
        // right() is the last pixel column inside the button, so less-than means OK ends before
        // Abbrechen begins.
        EXPECT_LT(Button(dialog, "OK")->geometry().right(), Button(dialog, "Abbrechen")->x());
        EXPECT_LE(Button(dialog, "Abbrechen")->geometry().right(), dialog.width());
        EXPECT_LE(Button(dialog, "OK")->geometry().bottom(), dialog.height());
        Button(dialog, "OK")->click();
    });
    EXPECT_TRUE(InputQuery("Zimbril", "Your name:", value, 255));
    EXPECT_EQ(value, QString(255, 'n'));
}

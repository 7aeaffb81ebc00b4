#pragma once
// The results screen's "Upload Result" driven as a player does it: the round ends with a score,
// the button is pressed and the name dialog answered; the list the screen then shows.

#include "Screens.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// What the name dialog showed when it opened.
struct DialogSeen {
    QString caption, prefilled, selected;
};

// Answers the name dialog once it is up: types `name` (unless null) and presses `button`.
// Records what the dialog showed when it opened.
class NameDialogAnswer {
public:
    NameDialogAnswer(std::optional<QString> name, QString button)
        : name_(std::move(name)), button_(std::move(button)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start();
    }

    bool answered = false;
    DialogSeen seen;

private:
    void Answer() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer_.stop();
        answered = true;
        auto* edit = dialog->findChild<QLineEdit*>();
        seen = {dialog->windowTitle(), edit->text(), edit->selectedText()};
        if (name_)
            edit->setText(*name_);
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == button_)
                button->click();
        }
    }

    std::optional<QString> name_;
    QString button_;
    QTimer timer_;
};

class UploadTest : public ScreensTest {
protected:
    // The score server the results screen talks to, directly (no proxy).
    void UseServer(std::uint16_t port, const std::string& user, const std::string& password) {
        Result->FTP->Host = "127.0.0.1";
        Result->FTP->Port = port;
        Result->FTP->UserID = user;
        Result->FTP->Password = password;
        Result->FTP->Proxy = "";
    }

    void EndRoundWithScore(int score) {
        TimeLeft = 0;
        Score = score;
        Main->TimerTimeTimer(Main->TimerTime);
        ASSERT_TRUE(Result->isVisible());
    }

    // "Upload Result" with the dialog answered by `name` and OK (or by `button`).
    DialogSeen Upload(std::optional<QString> name, const QString& button = "OK") {
        NameDialogAnswer answer(std::move(name), button);
        Result->CmdWorldWide->click();
        EXPECT_TRUE(answer.answered);
        return answer.seen;
    }

    QStringList ListShown() const {
        QStringList items;
        for (int i = 0; i < Result->WorldList->Count(); ++i)
            items << Result->WorldList->Item(i);
        return items;
    }
};

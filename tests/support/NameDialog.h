/*
 * From construction it polls every 5 ms for a visible modal dialog and answers the first one it
 * finds, once: it sets `answered`, puts the name into the dialog's first line edit and clicks each
 * button labelled OK. Polling needs a running event loop, such as the dialog's own.
 */
#pragma once
// Answers the upload's name dialog once it is up: types the name and presses OK.

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

class NameDialogOk {
public:
    explicit NameDialogOk(QString name) : name_(std::move(name)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start();
    }

    bool answered = false;

private:
    void Answer() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer_.stop();
        answered = true;
        dialog->findChild<QLineEdit*>()->setText(name_);
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == "OK")
                button->click();
        }
    }

    QString name_;
    QTimer timer_;
};

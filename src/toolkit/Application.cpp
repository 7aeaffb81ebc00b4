#include "Application.h"

#include "ErrorReport.h"
#include "Form.h"
#include "messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <utility>

std::string ErrorReportText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

TApplication::TApplication() {
    // Only the main window ends the program, even while it is hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    previousReporter_ =
        platform::SetErrorReporter([this](const std::string& message) { ShowError(message); });
}

TApplication::~TApplication() {
    platform::SetErrorReporter(previousReporter_);
    // The screens go in reverse order of creation, the main window last.
    while (!forms_.empty())
        forms_.pop_back();
}

void TApplication::SetTitle(const QString& title) {
    title_ = title;
    // Not the display name: that would be appended to every window title.
    QApplication::setApplicationName(title);
    QApplication::setDesktopFileName(QStringLiteral("zimbril-knocking"));
}

void TApplication::Adopt(std::unique_ptr<TForm> form) {
    form->SetMainForm(forms_.empty());
    forms_.push_back(std::move(form));
}

int TApplication::Run() {
    running_ = true;
    if (TForm* main = MainForm())
        main->Show();
    // Shown from inside the loop, once the main window is drawn.
    QTimer::singleShot(0, [this] {
        for (const std::string& message : std::exchange(heldReports_, {}))
            ShowError(message);
    });
    return QApplication::exec();
}

void TApplication::ProcessMessages() {
    platform::ProcessMessages();
}

void TApplication::ShowError(const std::string& message) {
    if (!running_) {
        heldReports_.push_back(message);
        return;
    }
    QMessageBox::critical(nullptr, title_, QString::fromStdString(ErrorReportText(message)));
}

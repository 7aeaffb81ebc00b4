#pragma once
// The application object: title, the screens it creates and owns, the main window, the run
// loop and the default error report.

#include "ErrorReport.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

class TForm;

// The text the error report shows: a "." is appended when the message's last character has a
// code above that of ".".
std::string ErrorReportText(const std::string& message);

class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // The title names the program on the task bar and captions the error report.
    void SetTitle(const QString& title);
    QString Title() const { return title_; }

    // Creates a screen, hidden, owned until the program ends. The first one created is the
    // main window: closing it ends the program.
    template <typename Form> void CreateForm(Form*& reference) {
        auto form = std::make_unique<Form>();
        reference = form.get();
        Adopt(std::move(form));
    }
    TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }

    // Shows the main window, then dispatches events until the main window is closed.
    int Run();
    // Handles every event that is pending now, from inside a handler that works for long.
    static void ProcessMessages();

    // The default error report: a message box with the error icon and the title as caption.
    // A report made before the run loop (while the screens are created) waits until the main
    // window is up: its box would otherwise run the field's clocks before the game is shown.
    void ShowError(const std::string& message);

private:
    void Adopt(std::unique_ptr<TForm> form);

    QString title_;
    std::vector<std::unique_ptr<TForm>> forms_;
    bool running_ = false;
    std::vector<std::string> heldReports_;
    // The report that stood before this application's: it stands again afterwards.
    platform::ErrorReporter previousReporter_;
};

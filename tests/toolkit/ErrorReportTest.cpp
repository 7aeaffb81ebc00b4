#include "Application.h"

#include "ErrorReport.h"
#include "Exception.h"
#include "Form.h"
#include "Timer.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

TEST(ErrorReportText, AppendsAStopWhenTheLastCharacterComesAfterIt) {
    struct Case {
        std::string message, shown;
    } cases[] = {
        {"Verbindung unterbrochen", "Verbindung unterbrochen."},
        {"Fertig.", "Fertig."},
        {"Achtung!", "Achtung!"},      // '!' comes before '.'
        {"Fehler -", "Fehler -"},      // '-' too
        {"Pfad a/", "Pfad a/."},       // '/' comes after '.'
        {"Code 10061", "Code 10061."}, // digits too
        {"Datei kann nicht geöffnet werden", "Datei kann nicht geöffnet werden."},
        {"Größe ä", "Größe ä."}, // a last byte of a UTF-8 letter counts as above
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorReportText(c.message), c.shown) << c.message;
}

TEST(ErrorReport, ExceptionFromATimerHandlerIsReportedAndTheTimerGoesOn) {
    std::vector<std::string> reports;
    auto previous = platform::SetErrorReporter([&](const std::string& m) { reports.push_back(m); });
    TTimer timer(nullptr, 1000, false);
    int ticks = 0;
    timer.OnTimer = [&](QObject*) {
        ++ticks;
        throw std::runtime_error("Tick kaputt");
    };
    timer.Tick();
    timer.Tick();
    platform::SetErrorReporter(previous);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(reports, (std::vector<std::string>{"Tick kaputt", "Tick kaputt"}));
}

// The report that stood before an application (the test program's own, which fails a test on
// any report it did not expect) stands again once the application is gone.
TEST(ErrorReport, ApplicationHandsBackTheReportThatStoodBefore) {
    std::vector<std::string> seen;
    const auto previous =
        platform::SetErrorReporter([&](const std::string& m) { seen.push_back(m); });
    { TApplication application; }
    platform::Guarded([] { throw Exception("after"); });
    platform::SetErrorReporter(previous);
    EXPECT_EQ(seen, std::vector<std::string>{"after"});
}

namespace {
class PlainMain : public TForm {
public:
    PlainMain() : TForm("Zimbril knocking", 120, 80, Border::Single) {}
};
} // namespace

// An error while the screens are created (a picture that does not decode, say) is shown once
// the main window is up, not before: its box would run the field's clocks behind the player's
// back.
TEST(ErrorReport, ReportBeforeTheRunLoopWaitsForTheMainWindow) {
    const auto previous = platform::SetErrorReporter(nullptr);
    bool mainShownFirst = false;
    QString shown;
    {
        TApplication application;
        application.SetTitle("Zimbril knocking");
        PlainMain* main = nullptr;
        application.CreateForm(main);
        platform::Guarded([] { throw Exception("JPEG-Fehler: kaputt"); });
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr); // nothing shown yet
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll.stop();
            mainShownFirst = main->isVisible();
            shown = box->text();
            box->close();
            QCoreApplication::exit(0);
        });
        poll.start();
        QTimer::singleShot(3000, &poll, [] { QCoreApplication::exit(1); });
        EXPECT_EQ(application.Run(), 0);
    }
    platform::SetErrorReporter(previous);
    EXPECT_TRUE(mainShownFirst);
    EXPECT_EQ(shown, "JPEG-Fehler: kaputt.");
}

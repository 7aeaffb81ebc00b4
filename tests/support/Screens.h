#pragma once
// The three screens as the program creates them, with an error report that records instead of
// showing a message box.

#include "Application.h"
#include "ErrorReport.h"
#include "Random.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "frmResult.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The player's files ("c:\\...") and settings (user.reg) in a folder of the test's own.
class PlayerFolders {
public:
    PlayerFolders() {
        setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
    }
    std::string Path(const std::string& name) const {
        return folder.filePath(QString::fromStdString(name)).toStdString();
    }

private:
    QTemporaryDir folder;
};

// Runs the program's event loop until something ends it; the action runs first inside it.
// False (and the loop ended by this guard) if nothing has ended it within `patienceMs`.
inline bool EndsTheProgram(const std::function<void()>& action, int patienceMs = 2000) {
    bool timedOut = false;
    // Both timers end with this call: a guard left armed would end a later test's event loop.
    QObject scope;
    QTimer::singleShot(0, &scope, action);
    QTimer::singleShot(patienceMs, &scope, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    const int status = QApplication::exec();
    return !timedOut && status == 0;
}

class ScreensTest : public testing::Test {
protected:
    ScreensTest() {
        RandomState = 0;
        PopStep = TimeLeft = Score = BonusCount = 0;
        AdToggle = false;
        application.SetTitle(QStringLiteral("Zimbril knocking"));
        application.CreateForm(Main);
        application.CreateForm(Result);
        application.CreateForm(About);
        platform::SetErrorReporter([this](const std::string& text) { reports.push_back(text); });
        // Tests drive the clocks by hand.
        for (TTimer* timer :
             {Main->TimerZimbril, Main->TimerKilled, Main->TimerTime, About->TimerAd})
            timer->SetEnabled(false);
        Main->TimerZimbril->SetEnabled(true);
    }

    // An error report that the test did not take is a failure of the test.
    void TearDown() override {
        EXPECT_TRUE(reports.empty()) << "unexpected error report: " << reports.front();
    }

    // The error reports so far, taken: the test has looked at them.
    std::vector<std::string> TakeReports() { return std::exchange(reports, {}); }

    // Places the hammer by a pointer move at field coordinates (grid x is field x + 8).
    void PointAt(int fieldX, int y) { Main->PanelDesktopMouseMove(Main->ImageGrid, fieldX + 8, y); }
    void Press() { Main->ImageGridMouseDown(Main->ImageGrid); }
    // A knock at the zimbril where it stands, then the end of the knocked phase.
    void KnockAndRecover() {
        PointAt(Main->ImageZimbril->x() + 52, 100);
        Press();
        Main->ImageGridMouseUp(Main->ImageGrid);
        Main->TimerKilledTimer(Main->TimerKilled);
    }

    PlayerFolders folders; // before the screens: the results screen reads the settings
    TApplication application;
    std::vector<std::string> reports;
};

// Program entry: the title, the three screens in their order, then the run loop.

#include "Application.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "frmResult.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication runtime(argc, argv);
    TApplication application;
    application.SetTitle(QStringLiteral("Zimbril knocking"));
    application.CreateForm(Main);
    application.CreateForm(Result);
    application.CreateForm(About);
    return application.Run();
}

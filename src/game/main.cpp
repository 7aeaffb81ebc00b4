// Program entry: the title, the three screens in their order, then the run loop.

#include "Application.h"
#include "Picture.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "frmResult.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    // The version the package carries too; told without a display.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::puts("zimbril-knocking " ZIMBRIL_VERSION);
        return 0;
    }
    QApplication runtime(argc, argv);
    TApplication application;
    application.SetTitle(QStringLiteral("Zimbril knocking"));
    QApplication::setApplicationVersion(QStringLiteral(ZIMBRIL_VERSION));
    QApplication::setWindowIcon(
        QIcon(QPixmap::fromImage(StoredPicture(QStringLiteral("icon.png")))));
    application.CreateForm(Main);
    application.CreateForm(Result);
    application.CreateForm(About);
    return application.Run();
}

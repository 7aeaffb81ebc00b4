// Test entry: a Qt application on the offscreen platform, silent audio, and an error report
// that fails the test unless the test installed its own recorder.

#include "ErrorReport.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    QApplication app(argc, argv);
    platform::SetErrorReporter([](const std::string& message) {
        ADD_FAILURE() << "unexpected error report: " << message;
    });
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

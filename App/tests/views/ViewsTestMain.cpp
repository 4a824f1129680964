#include "TestSupport.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstring>

// The application's views draw on the test environment's Xvfb, where the host's floating
// panels also take the keyboard as they do on a desktop. Listing the tests needs no display.
int main(int argc, char** argv) {
    bool listing = false;
    for (int index = 1; index < argc; ++index) listing = listing || std::strcmp(argv[index], "--gtest_list_tests") == 0;
    if (!listing && qEnvironmentVariableIsSet("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        static int applicationArgc = 1;
        static char name[] = "DuvoViewsTests";
        static char* applicationArgv[] = {name, nullptr};
        // Never destroyed, as in the other test programs: threads may post to it at exit.
        // A widgets application: the program links Qt Widgets, so QtTest's key and mouse helpers
        // take the running application for one.
        new QApplication(applicationArgc, applicationArgv);
        QCoreApplication::setOrganizationName("DuvoTests");
        QCoreApplication::setApplicationName("DuvoViewsTests");
    }
    return duvo::test::runInsideTestEnvironment(argc, argv, "DuvoViewsTests draw the application's views on X");
}

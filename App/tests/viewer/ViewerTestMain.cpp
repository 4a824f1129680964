#include "TestSupport.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstring>

// The viewer's windows draw through OpenGL on the test environment's Xvfb (Mesa): custom
// materials and shader effects draw nothing under the offscreen platform's software scene
// graph. Listing the tests needs no display.
int main(int argc, char** argv) {
    bool listing = false;
    for (int index = 1; index < argc; ++index) listing = listing || std::strcmp(argv[index], "--gtest_list_tests") == 0;
    if (!listing && qEnvironmentVariableIsSet("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        static int applicationArgc = 1;
        static char name[] = "DuvoViewerTests";
        static char* applicationArgv[] = {name, nullptr};
        // Never destroyed, as in the other test programs: threads may post to it at exit. A widgets
        // application, as the remote menus need.
        new QApplication(applicationArgc, applicationArgv);
        QCoreApplication::setOrganizationName("DuvoTests");
        QCoreApplication::setApplicationName("DuvoViewerTests");
    }
    return duvo::test::runInsideTestEnvironment(argc, argv, "DuvoViewerTests open windows on X");
}

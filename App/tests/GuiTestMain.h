#pragma once

#include "TestSupport.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstring>
#include <string>

namespace duvo::test {

// The main of a test program whose windows draw through OpenGL on the test environment's Xvfb
// (Mesa): custom materials and shader effects draw nothing under the offscreen platform's
// software scene graph. A widgets application, as the remote menus need and as QtTest's key and
// mouse helpers expect of a program that links Qt Widgets. Listing the tests needs no display.
inline int runGuiTestProgram(int argc, char** argv, const char* name, const char* purpose) {
    bool listing = false;
    for (int index = 1; index < argc; ++index) listing = listing || std::strcmp(argv[index], "--gtest_list_tests") == 0;
    if (!listing && qEnvironmentVariableIsSet("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        static int applicationArgc = 1;
        static std::string program = name;
        static char* applicationArgv[] = {program.data(), nullptr};
        // Never destroyed, as in the other test programs: threads may post to it at exit.
        new QApplication(applicationArgc, applicationArgv);
        QCoreApplication::setOrganizationName("DuvoTests");
        QCoreApplication::setApplicationName(name);
    }
    return runInsideTestEnvironment(argc, argv, purpose);
}

}  // namespace duvo::test

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The views draw offscreen with the software scene graph: no display, no GPU. The preferences
// go to a temporary folder of the run's own.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static QTemporaryDir preferences;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, preferences.path());
    static int applicationArgc = 1;
    static char name[] = "DuvoUITests";
    static char* applicationArgv[] = {name, nullptr};
    // Never destroyed, as in the other test programs.
    new QGuiApplication(applicationArgc, applicationArgv);
    QCoreApplication::setOrganizationName("DuvoTests");
    QCoreApplication::setApplicationName("DuvoUITests");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

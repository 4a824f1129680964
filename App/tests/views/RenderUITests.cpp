// "duvo --render-ui DIR": the program draws its sample views into pictures and ends.

#include "TestSupport.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace duvo::test {
namespace {

struct Finished {
    int status = -1;
    QString errors;
};

// The program run to its end in a home folder of its own, as a script would run it.
Finished renderInto(const QString& folder, const QString& homeFolder) {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", homeFolder);
    environment.insert("XDG_CONFIG_HOME", homeFolder + "/.config");
    // The views' QML objects keep allocations LeakSanitizer cannot follow (as in the start-up tests).
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(DUVO_APP_PROGRAM, {"--render-ui", folder});
    Finished run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

const QStringList names = {"about", "welcome", "pairing-panel", "paired-toast", "menu-audio", "menu-plain", "menu-update"};

TEST(RenderUI, WritesEachViewLightAndDarkIntoANewFolder) {
    QTemporaryDir temporary;
    const QString folder = temporary.path() + "/made/on/the/way";
    const Finished run = renderInto(folder, temporary.path());
    EXPECT_EQ(run.status, 0) << run.errors.toStdString();

    QStringList expected;
    for (const auto& name : names) expected << name + "-dark.png" << name + "-light.png";
    expected.sort();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
    for (const auto& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QImage light(folder + "/" + name + "-light.png");
        const QImage dark(folder + "/" + name + "-dark.png");
        ASSERT_FALSE(light.isNull());
        EXPECT_EQ(light.size(), dark.size());
        EXPECT_NE(light, dark);
        // Opaque: the window's ground fills what the view leaves.
        EXPECT_EQ(light.pixelColor(0, light.height() - 1).alpha(), 255);
        // Pairing views are 360 wide, the menus 340 (at one pixel per point here).
        const qreal ratio = light.devicePixelRatio();
        const qreal width = name.startsWith("pair") ? 360 : name.startsWith("menu") ? 340 : light.width() / ratio;
        EXPECT_EQ(light.width() / ratio, width);
    }
    // The update sample has its restart row: taller than the plain menu.
    EXPECT_GT(QImage(folder + "/menu-update-light.png").height(), QImage(folder + "/menu-plain-light.png").height());
}

TEST(RenderUI, AFolderThatCannotBeMadeFailsAndNamesThePictures) {
    QTemporaryDir temporary;
    QFile blocker(temporary.path() + "/taken");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Finished run = renderInto(blocker.fileName() + "/pictures", temporary.path());
    EXPECT_EQ(run.status, 1);
    for (const auto& name : names) {
        EXPECT_TRUE(run.errors.contains("pictures/" + name + "-light.png")) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains("pictures/" + name + "-dark.png")) << run.errors.toStdString();
    }
}

}  // namespace
}  // namespace duvo::test

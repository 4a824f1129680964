/*
 * Draws a fixed list of views to PNG files, first light and then dark, and checks that no two
 * pictures are the same. Each scene pairs a QML view with a function that builds its properties,
 * and a model made there becomes a child of the owner passed in, which lives for one pass of the
 * loop. The theme is shared by the whole process, so it is set before a round's views are made and
 * put back to light after both rounds.
 */
#include "App/Shell/AddMacModel.h"
#include "App/Shell/MicrophonePanelModel.h"
#include "App/Shell/PairingPanelModel.h"
#include "App/Viewer/Theme.h"

#include "TestSupport.h"
#include "ViewsFixture.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace duvo {
namespace {

// One picture: the view, the properties it is made with, and its models kept alive meanwhile.
struct Scene {
    // Stem of the picture's file name: "welcome" gives "welcome-light.png" and "welcome-dark.png".
    const char* name;
    // Name of the QML file, without its folder and extension.
    const char* view;
    // The returned map holds bare pointers, which keep nothing alive, so models must be parented
    // to `owner`.
    std::function<QVariantMap(QObject& owner)> properties;
    bool floating = false;
};

QVariantMap pairingRequest(QObject& owner) {
    auto* model = new PairingPanelModel(&owner);
    model->setRequest(PairingPanelModel::Request{"Studio", std::string("MacBook Air"), "192.0.2.14", "605172"});
    return {{"panel", QVariant::fromValue<QObject*>(model)}};
}

// Shows the same view as the pairing request, but with no request set on the model.
QVariantMap pairedToast(QObject& owner) {
    auto* model = new PairingPanelModel(&owner);
    model->setJustPaired("Studio");
    return {{"panel", QVariant::fromValue<QObject*>(model)}};
}

QVariantMap microphone(QObject& owner) {
    auto* model = new MicrophonePanelModel(&owner);
    model->setRequest(MicrophonePanelModel::Request{"Studio", false});
    return {{"panel", QVariant::fromValue<QObject*>(model)}};
}

// Every state a row of "Add a Mac" can show, one Mac each.
QVariantMap addMac(QObject& owner) {
    auto* model = new AddMacModel(&owner);
    model->setMacs({
        {"office", "Office", Mac::Checking{}, std::string("iMac")},
        {"studio", "Studio", Mac::NotPaired{}, std::string("Mac Studio")},
        {"attic", "Attic", Mac::Unavailable{"Not reachable right now."}, std::string("Mac mini")},
        {"192.0.2.30", "192.0.2.30", Mac::Pairing{}, std::nullopt},
        {"kitchen", "Kitchen", Mac::Pairing{std::string("605172")}, std::string("MacBook Air")},
        {"den", "Den", Mac::Connected{}, std::string("MacBook Pro")},
    });
    model->setProblem("\u201cmac..local\u201d isn't an address Duvo can connect to.");
    return {{"macs", QVariant::fromValue<QObject*>(model)}};
}

// A model left as constructed: no Macs and no problem text.
QVariantMap addMacEmpty(QObject& owner) {
    return {{"macs", QVariant::fromValue<QObject*>(new AddMacModel(&owner))}};
}

// For views that take no properties; the unused parameter keeps the signature that Scene expects.
QVariantMap none(QObject&) { return {}; }

// Draws each view light and dark. The pictures go to the folder named by
// DUVO_VIEW_PICTURES (the README's come from there), else to a temporary folder.
TEST(ViewPictures, EachViewDrawsLightAndDark) {
    const Scene scenes[] = {
        {"pairing-request", "PairingPanelView", pairingRequest, true},
        {"paired-toast", "PairingPanelView", pairedToast, true},
        {"microphone-panel", "MicrophonePanelView", microphone, true},
        {"add-mac", "AddMacView", addMac},
        {"add-mac-empty", "AddMacView", addMacEmpty},
        {"welcome", "WelcomeView", none},
        {"about", "AboutView", none},
    };
    // Removed together with its contents when the test ends, so pictures outlast the run only in a
    // folder named by the variable.
    QTemporaryDir temporary;
    const QString folder = qEnvironmentVariableIsSet("DUVO_VIEW_PICTURES") ? qEnvironmentVariable("DUVO_VIEW_PICTURES")
                                                                          : temporary.path();
    QDir().mkpath(folder);
    // Holds the raw pixels of each picture, so two identical pictures collapse into one entry.
    std::set<QByteArray> pictures;
    for (bool dark : {false, true}) {
        Theme::shared().setDark(dark);
        for (const auto& scene : scenes) {
            SCOPED_TRACE(scene.name);
            // Declared before `shown` and so destroyed after it: the window and its view go while
            // their models still exist.
            QObject owner;
            auto shown = test::show(QStringLiteral("qrc:/duvo/app/") + scene.view + ".qml", scene.properties(owner));
            ASSERT_TRUE(shown.view);
            // The floating panels' glass shows over a desktop-like ground in the pictures.
            if (scene.floating) shown.window->setColor(dark ? QColor(50, 50, 56) : QColor(214, 218, 226));
            test::settle();
            QImage image = shown.window->grabWindow();
            ASSERT_FALSE(image.isNull());
            ASSERT_TRUE(image.save(folder + "/" + scene.name + (dark ? "-dark" : "-light") + ".png"));
            // Copies the pixels, since `image` is gone at the end of this pass.
            pictures.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
        }
    }
    Theme::shared().setDark(false);
    // Seven scenes in two themes must leave 14 distinct entries; a view that ignored the theme
    // would leave fewer.
    EXPECT_EQ(pictures.size(), std::size(scenes) * 2);
}

}  // namespace
}  // namespace duvo

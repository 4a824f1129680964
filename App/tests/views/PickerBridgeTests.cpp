#include "App/Shell/PickerBridge.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace duvo {
namespace {

using ui::PickerMac;

TrustedHost trusted(const std::string& name, std::optional<int> accent) {
    TrustedHost host;
    host.certificate = "cert-" + name;
    host.name = name;
    host.accent = accent;
    return host;
}

Mac seen(const std::string& id, Mac::State state) {
    Mac mac;
    mac.id = id;
    mac.name = id;
    mac.state = state;
    return mac;
}

std::vector<QString> ids(const std::vector<PickerMac>& macs) {
    std::vector<QString> list;
    for (const auto& mac : macs) list.push_back(mac.id);
    return list;
}

TEST(PickerBridge, MacsArePairedHostsThenConnectedOnesEachOnce) {
    PickerBridge::ViewerState state;
    state.hosts = {trusted("Studio", 3), trusted("Mini", std::nullopt)};
    state.macs = {seen("Laptop", Mac::Connected{}), seen("Studio", Mac::Connected{}), seen("Other", Mac::Checking{})};
    const auto macs = PickerBridge::macs(state);
    EXPECT_EQ(ids(macs), (std::vector<QString>{"Studio", "Mini", "Laptop"}));
    EXPECT_EQ(macs[0].accent, 3);
    EXPECT_EQ(macs[1].accent, MacAccent::fallback("cert-Mini"));
    EXPECT_EQ(macs[2].accent, MacAccent::fallback("Laptop"));
}

TEST(PickerBridge, AnOfflinePairedHostWithoutStateCanShareAndIsNotViewOnly) {
    PickerBridge::ViewerState state;
    state.hosts = {trusted("Mini", 1)};
    state.windowLists["Mini"] = {WindowInfo(4, "Mail", "mail", "Inbox", 800, 600)};
    const auto macs = PickerBridge::macs(state);
    ASSERT_EQ(macs.size(), 1u);
    EXPECT_EQ(macs[0].state, PickerMac::State::offline);
    EXPECT_TRUE(macs[0].windows.empty());  // only an online Mac carries windows
    EXPECT_TRUE(macs[0].canShare);
    EXPECT_FALSE(macs[0].viewOnly);
}

TEST(PickerBridge, FieldsOfAnOnlineHost) {
    PickerBridge::ViewerState state;
    state.hosts = {trusted("Studio", 0)};
    state.macs = {seen("Studio", Mac::Connected{})};
    HostState host;
    host.screenRecording = true;
    host.accessibility = false;
    host.control = true;
    host.model = "ThinkStation";
    host.microphoneInUse = true;
    state.hostStates["Studio"] = host;
    state.windowLists["Studio"] = {WindowInfo(4, "Mail", "mail", "Inbox", 800, 600, std::string("DP-1"), true,
                                              WindowInfo::Place::minimized)};
    state.appLists["Studio"] = {{"mail", "Mail"}, {"notes", "Notes"}};
    state.openWindows["Studio"] = {4};
    state.launching["Studio"] = {"notes"};
    state.microphoneChoices["Studio"] = "usb";
    state.latencies["Studio"] = std::numeric_limits<double>::infinity();
    const auto mac = PickerBridge::macs(state).at(0);
    EXPECT_EQ(mac.state, PickerMac::State::online);
    EXPECT_TRUE(mac.viewOnly);  // Accessibility is missing over there
    EXPECT_FALSE(mac.viewOnlyReason);
    EXPECT_EQ(mac.model, QStringLiteral("\u2068ThinkStation\u2069"));
    EXPECT_FALSE(mac.latency);  // not finite: left out
    ASSERT_EQ(mac.windows.size(), 1u);
    EXPECT_TRUE(mac.windows[0].isOpen);
    EXPECT_TRUE(mac.windows[0].offStage);
    EXPECT_EQ(mac.windows[0].place, QString("Minimised"));
    EXPECT_EQ(mac.windows[0].display, QString("DP-1"));
    ASSERT_EQ(mac.launchable.size(), 1u);  // Mail has a window
    EXPECT_EQ(mac.launchable[0].bundleID, "notes");
    EXPECT_TRUE(mac.launchable[0].launching);
    EXPECT_TRUE(mac.microphoneInUse);

    state.hostStates["Studio"].control = false;
    const auto viewOnly = PickerBridge::macs(state).at(0);
    EXPECT_EQ(viewOnly.viewOnlyReason,
              QStringLiteral("\u2068Studio\u2069 allows this Mac to view its windows, not to use them. That was chosen when the two Macs "
                      "were paired."));
}

TEST(PickerBridge, ShareStatusTexts) {
    EXPECT_EQ(PickerBridge::shareStatus(false, true, {"A"}, 2), "Other Macs can't open windows here");
    EXPECT_EQ(PickerBridge::shareStatus(true, false, {}, 2), "Other Macs can't open windows here");
    EXPECT_EQ(PickerBridge::shareStatus(true, true, {"Air", "Mini"}, 2), QString::fromUtf8("Connected: \u2068Air\u2069, \u2068Mini\u2069"));
    EXPECT_EQ(PickerBridge::shareStatus(true, true, {}, 0), "Waiting for a Mac to pair");
    EXPECT_EQ(PickerBridge::shareStatus(true, true, {}, 1), "1 paired Mac can open windows");
    EXPECT_EQ(PickerBridge::shareStatus(true, true, {}, 2), "2 paired Macs can open windows");
}

TEST(PickerBridge, UpdateVersionIsCutBeforeTheBuild) {
    EXPECT_EQ(PickerBridge::updateVersion(std::string("2.3 (45)")), QString("2.3"));
    EXPECT_EQ(PickerBridge::updateVersion(std::string("2.4")), QString("2.4"));
    EXPECT_FALSE(PickerBridge::updateVersion(std::nullopt));
}

TEST(PickerBridge, UnlockAddressTakesOnlyHostNames) {
    EXPECT_EQ(PickerBridge::unlockAddress(std::string("studio.local"))->toString(), "vnc://studio.local");
    for (const char* refused : {"", "studio.local/../x", "a b", "studio.local?x=1", "-rf", "user@host", "host:5900",
                                "st\u00fcdio.local", "x;reboot"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(PickerBridge::unlockAddress(std::string(refused)));
    }
    EXPECT_FALSE(PickerBridge::unlockAddress(std::nullopt));
}

TEST(PickerBridge, IconsFromAHostAreBoundedAndDroppedWhenTheyDoNotDecode) {
    auto png = [](QSize size) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    EXPECT_TRUE(PickerBridge::decodeIcon(png({64, 64})));
    EXPECT_FALSE(PickerBridge::decodeIcon(png({4096, 16})));
    EXPECT_FALSE(PickerBridge::decodeIcon(QByteArray("not a picture")));
    EXPECT_FALSE(PickerBridge::decodeIcon(QByteArray(2 << 20, 'x')));

    PickerBridge bridge(nullptr, nullptr, {});
    bridge.receiveIcon("com.example.remote", QByteArray("broken"));
    EXPECT_EQ(bridge.model().iconsArrived(), 0);
    bridge.receiveIcon("com.example.remote", png({64, 64}));
    EXPECT_EQ(bridge.model().iconsArrived(), 1);
    EXPECT_EQ(bridge.model().icon("com.example.remote").pixelColor(10, 10), QColor(Qt::red));
}

TEST(PickerBridge, WithoutControllersTheShareFieldsShowNotSharingAndShareIsStillRemembered) {
    QSettings().remove("ShareThisMac");
    PickerBridge bridge(nullptr, nullptr, {});
    bridge.start();
    EXPECT_FALSE(bridge.model().shareAvailable());
    EXPECT_FALSE(bridge.model().shareThisMac());
    EXPECT_EQ(bridge.model().shareStatus(), "Other Macs can't open windows here");
    bridge.model().share(true);
    EXPECT_TRUE(QSettings().value("ShareThisMac").toBool());
}

// Forget asks first; Cancel calls nothing, Forget calls once.
TEST(PickerBridge, ForgetAsksFirst) {
    std::vector<std::string> forgotten;
    PickerBridge::Shell shell;
    shell.forget = [&](const std::string& mac) { forgotten.push_back(mac); };
    PickerBridge bridge(nullptr, nullptr, shell);
    for (const char* button : {"cancelButton", "forgetButton"}) {
        SCOPED_TRACE(button);
        QObject* shown = nullptr;
        QObject::connect(&bridge, &PickerBridge::confirmationShown, [&](QObject* dialog) { shown = dialog; });
        bridge.model().forget("Studio");
        ASSERT_TRUE(shown);
        auto* window = qobject_cast<QQuickWindow*>(shown);
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
            if (item->objectName() == button) return item;
            for (auto* child : item->childItems())
                if (auto* found = find(child)) return found;
            return nullptr;
        };
        auto* target = find(window->contentItem());
        ASSERT_TRUE(target);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        test::runFor(std::chrono::milliseconds(50));
        QObject::disconnect(&bridge, &PickerBridge::confirmationShown, nullptr, nullptr);
    }
    EXPECT_EQ(forgotten, std::vector<std::string>{"Studio"});
}

TEST(PickerBridge, AnUnchangedUpdateNotifiesNobody) {
    PickerBridge::Shell shell;
    shell.updateWaiting = [] { return std::optional<std::string>("2.3 (45)"); };
    PickerBridge bridge(nullptr, nullptr, shell);
    bridge.start();
    EXPECT_EQ(bridge.model().updateWaiting(), QString("2.3"));
    // A spy on every notifying property of the model.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject* meta = bridge.model().metaObject();
    for (int index = meta->propertyOffset(); index < meta->propertyCount(); ++index)
        if (meta->property(index).hasNotifySignal())
            spies.push_back(std::make_unique<QSignalSpy>(&bridge.model(), meta->property(index).notifySignal()));
    bridge.update();
    for (const auto& spy : spies) EXPECT_EQ(spy->count(), 0) << spy->signal().toStdString();
}

}  // namespace
}  // namespace duvo

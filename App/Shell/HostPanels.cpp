#include "App/Shell/HostPanels.h"

#include "App/Shell/MicrophonePanelModel.h"
#include "App/Shell/PairingPanelModel.h"
#include "App/Shell/ViewEngine.h"
#include "App/Viewer/Theme.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

namespace duvo {

HostPanels::HostPanels(PairingPanelModel& pairing, MicrophonePanelModel& microphone, QQmlEngine& engine)
    : pairing_(pairing), microphone_(microphone), engine_(engine) {}

HostPanels::~HostPanels() = default;

void HostPanels::watch() {
    connect(&pairing_, &PairingPanelModel::changed, this, &HostPanels::schedule, Qt::UniqueConnection);
    connect(&microphone_, &MicrophonePanelModel::changed, this, &HostPanels::schedule, Qt::UniqueConnection);
}

void HostPanels::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    // The update reads the models' state when it runs, so one update covers a burst.
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        update();
    });
}

void HostPanels::update() {
    updatePairingPanel();
    updateMicrophonePanel();
}

void HostPanels::updatePairingPanel() {
    if (!pairing_.pending() && !pairing_.paired()) {
        if (pairingPanel_) hide(*pairingPanel_);
        return;
    }
    if (!pairingPanel_) pairingPanel_ = makePanel(QStringLiteral("qrc:/duvo/app/PairingPanelView.qml"), &pairing_);
    if (!pairingPanel_) return;
    // Only a question takes the keyboard; the confirmation shows without it.
    bringForward(*pairingPanel_, pairing_.pending());
}

void HostPanels::updateMicrophonePanel() {
    if (!microphone_.pending()) {
        if (microphonePanel_) hide(*microphonePanel_);
        return;
    }
    if (!microphonePanel_) microphonePanel_ = makePanel(QStringLiteral("qrc:/duvo/app/MicrophonePanelView.qml"), &microphone_);
    if (!microphonePanel_) return;
    bringForward(*microphonePanel_, true);
}

std::unique_ptr<QQuickWindow> HostPanels::makePanel(const QString& url, QObject* model) {
    auto panel = ViewEngine::window(url, {{QStringLiteral("panel"), QVariant::fromValue(model)}}, engine_);
    if (!panel) return nullptr;
    panel->setFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    // The panel draws its own rounded glass; everything outside it stays see-through.
    QObject::disconnect(&Theme::shared(), nullptr, panel.get(), nullptr);
    QSurfaceFormat format = panel->format();
    format.setAlphaBufferSize(8);
    panel->setFormat(format);
    panel->setColor(Qt::transparent);
    return panel;
}

void HostPanels::hide(QQuickWindow& panel) {
    // The panel's X window goes with it: a window manager places a window that is mapped
    // again by its own rules (openbox: the top-left corner), while a new window is put where
    // it asks. Its view stays, ready for the next showing.
    panel.destroy();
}

void HostPanels::bringForward(QQuickWindow& panel, bool takeKeyboard) {
    // A panel that shows again is centred again, at the size of what it shows now; one
    // already showing keeps its place.
    if (!panel.isVisible()) {
        ViewEngine::layOut(panel);
        if (QScreen* screen = panel.screen()) {
            const QRect area = screen->availableGeometry();
            panel.setPosition(area.center() - QPoint(panel.width() / 2, panel.height() / 2));
        }
    }
    panel.show();
    panel.raise();
    if (takeKeyboard) panel.requestActivate();
}

void HostPanels::shootMicrophonePanel(const QString& folder, int waitMilliseconds, std::function<void()> done) {
    QDir().mkpath(folder);
    const bool sample = microphone_.showSample();
    QPointer<HostPanels> self(this);
    QTimer::singleShot(waitMilliseconds, this, [self, folder, sample, done = std::move(done)] {
        shoot(self->microphonePanel(), folder + QStringLiteral("/microphone-panel.png"));
        if (sample) self->microphone_.clearSample();
        if (done) done();
    });
}

bool HostPanels::shoot(QQuickWindow* window, const QString& file) {
    const std::string name = QFileInfo(file).fileName().toStdString();
    if (!window || !window->isVisible()) {
        EventLog::write("app", name + ": the window isn't listed");
        return false;
    }
    QImage picture = window->grabWindow();
    // A capture that yields nothing is skipped without a line, as a failed capture is.
    if (picture.isNull()) return false;
    const QSize points = window->size();
    if (picture.size() != points) picture = picture.scaled(points, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!picture.save(file, "PNG")) {
        EventLog::write("app", name + ": the picture couldn't be written");
        return false;
    }
    EventLog::write("app", name + ": " + std::to_string(points.width()) + "\u00D7" + std::to_string(points.height()) + " pt");
    return true;
}

}  // namespace duvo

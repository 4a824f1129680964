#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace duvo {

class MicrophonePanelModel;
class PairingPanelModel;

// The host's two floating panels: the pairing panel over a pairing request or the short
// confirmation after it, and the microphone panel over a microphone or speaker request. Both
// float above every window, are made on first use and are hidden, never closed, when their
// request goes. A panel that asks a question takes the keyboard so that Escape answers it:
// X11 gives keys only to the active window, so such a panel is activated.
class HostPanels : public QObject {
    Q_OBJECT

public:
    HostPanels(PairingPanelModel& pairing, MicrophonePanelModel& microphone, QQmlEngine& engine);
    ~HostPanels() override;

    // Follows both models from now on: each burst of changes leads to one update of both
    // panels in a later turn of the event loop. Arming shows nothing by itself.
    void watch();

    // The panels once made; none before their first showing.
    QQuickWindow* pairingPanel() const { return pairingPanel_.get(); }
    QQuickWindow* microphonePanel() const { return microphonePanel_.get(); }

    // The microphone half of the settings screenshots: the sample request shown (a real
    // pending request is left as it is), after `wait` the panel written to
    // "<folder>/microphone-panel.png", then the sample cleared and `done` called.
    void shootMicrophonePanel(const QString& folder, int waitMilliseconds, std::function<void()> done);

    // Writes one on-screen window as a PNG, one pixel per point, and logs
    // "<file name>: <width>×<height> pt" under "app". A missing or hidden window is logged as
    // not listed; a picture that cannot be written is logged as such. True when written.
    static bool shoot(QQuickWindow* window, const QString& file);

private:
    void schedule();
    void update();
    void updatePairingPanel();
    void updateMicrophonePanel();
    std::unique_ptr<QQuickWindow> makePanel(const QString& url, QObject* model);
    static void bringForward(QQuickWindow& panel, bool takeKeyboard);
    static void hide(QQuickWindow& panel);

    PairingPanelModel& pairing_;
    MicrophonePanelModel& microphone_;
    QQmlEngine& engine_;
    std::unique_ptr<QQuickWindow> pairingPanel_;
    std::unique_ptr<QQuickWindow> microphonePanel_;
    bool scheduled_ = false;
};

}  // namespace duvo

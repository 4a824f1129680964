#pragma once

#include "App/Viewer/RingView.h"
#include "App/Viewer/StateModel.h"
#include "App/Viewer/ViewerClock.h"
#include "DuvoKit/Input/InputEvent.h"
#include "DuvoKit/Pairing/MacAccent.h"
#include "DuvoKit/Protocol/PopupPicture.h"
#include "DuvoKit/Protocol/WindowInfo.h"
#include "DuvoKit/Windows/ResizePacer.h"
#include "DuvoPlatform/Video/FrameSink.h"

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSize>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QQuickItem;
class QQuickWindow;

namespace duvo {

class Duvoport;
class RemotePopup;
class VideoLayerView;
class ViewerInput;

// The local window that shows one remote window: a frameless Qt Quick window whose title band
// stands above the picture of the session's frame sink, with the state overlay and the ring
// over the picture. X captures a window without its decorations, so the picture's top rows are
// the application's own menu bar or header bar: nothing of the window lies over them, and
// every size the host hears of is the picture's, the band left out.
// It goes through the states opening, live, lost, offline and closed on the host; its
// StateModel is what the overlay draws. Main thread only; its timers run on `clock` and do
// nothing once the window is gone or they were cancelled.
class ViewerWindow : public QObject {
    Q_OBJECT

public:
    using State = StateModel::State;

    ViewerWindow(const WindowInfo& info, const std::string& host, const MacAccent::Colour& accent,
                 std::shared_ptr<FrameSink> sink, std::function<void()> onClose,
                 ViewerClock clock = ViewerClock::system());
    ~ViewerWindow() override;

    // Compiles the windows' chrome on the QML engine's loading thread, so the first window
    // finds it compiled rather than compiling it on the main thread as it opens. Once, on the
    // main thread, before the first window; a window made sooner waits for the compiling.
    static void prepare();
    // Whether the chrome prepare() started is compiled (ready or failed).
    static bool prepared();

    void show();
    void live();
    void lost();
    // The host answers again after a silence: a window that had been live is live again; one
    // lost before its first picture goes back to waiting for it, and that picture makes it live.
    void answersAgain();
    // Its host was found offline: an opening, live or lost window turns offline now, as its
    // own offline timer would have turned it.
    void offline();
    void closedOnHost(bool stopped, bool revoked);
    void keepOpen();
    // A notice shows over the picture this long.
    static constexpr std::chrono::seconds noticeTime{4};
    void notice(const std::string& text);
    // The host's screen is locked or not; `unlock`, where the host can be unlocked from here,
    // is what the locked card's button does. None hides the button.
    void setLocked(bool locked, std::function<void()> unlock);
    void setViewOnly(bool viewOnly);
    // Closes the window for its session: `onClose` is not called.
    void close();
    // What the person's close (title band, a card's close button) does.
    Q_INVOKABLE void performClose();
    // The title band's other buttons, and dragging the band or its edges.
    Q_INVOKABLE void minimise();
    Q_INVOKABLE void zoom();
    Q_INVOKABLE void moveByBand();
    Q_INVOKABLE void resizeByBand(int edges);
    // Opens the remote application's menus under the title band's menu button (window points).
    Q_INVOKABLE void showMenu(QPointF at);
    // The window became (true) or stopped being (false) the key window.
    void keyChanged(bool key);
    // The remote picture's new size in points (from the frame sink).
    void resize(FrameSink::Size size);
    // Asks the host for the window's current content size; `final` ends a resize.
    void sendSize(bool final);
    // The picture's part of the window: the window without its band.
    FrameSink::Size contentSize() const;
    // The host's answer to resize request `number`: the size its window took and the largest
    // its screen allows (number 0: its own report after opening).
    void accepted(FrameSink::Size size, std::int64_t number, FrameSink::Size largest);
    // Puts the own buttons, their plate and the view-only tag around `buttonCentre`.
    void placeButtons();

    State state() const { return state_; }
    StateModel& model() { return *model_; }
    RingView& ring() { return *ring_; }
    VideoLayerView& video() { return *video_; }
    ViewerInput& input() { return *input_; }
    QQuickItem* chrome() const { return chrome_; }
    // An item of the title band by its object name ("closeButton", "viewOnlyTag", …).
    QQuickItem* chromeItem(const char* name) const;
    const ResizePacer& pacer() const { return pacer_; }
    FrameSink::Size pictureSize() const { return pictureSize_; }
    std::optional<FrameSink::Size> lastAccepted() const { return lastAccepted_; }
    bool inLiveResize() const { return liveResize_; }
    QQuickWindow& window();
    const std::shared_ptr<FrameSink>& sink() const { return sink_; }
    QString title() const { return title_; }
    // The launcher copy id the window counts under when a copy of its application is stored.
    const std::string& dockID() const { return dockID_; }
    bool inputEnabled() const { return inputEnabled_; }
    bool viewOnly() const { return viewOnly_; }
    bool isClosing() const { return closing_; }
    bool isKey() const;
    // The window's flight effect, the running one or the last; none without the effect.
    Duvoport* duvoport() const;

    // Given at creation; a session that takes the window over sets it again.
    std::function<void()> onClose;
    std::function<void(FrameSink::Size size, std::int64_t number)> onResizeRequest;
    std::function<void(bool key)> onKey;
    std::function<void()> onTryAgain;
    // Its offline timer turned it offline.
    std::function<void()> onOffline;
    std::function<void()> onShowWindows;
    // The input relay's sending: the window sends a release of everything held through it.
    std::function<void(const std::vector<InputEvent>& events)> sendInput;

    // The window manager's move and resize of the frameless window, started from the band.
    std::function<void()> startMove;
    std::function<void(Qt::Edges edges)> startResize;

    // The title band's height in points; the picture starts below it.
    static constexpr double bandHeight = 32;
    // The side in pixels of the icon the window gives the window manager.
    static constexpr int windowIconSide = 256;
    // Centre of the middle title-band button, in window points from the top-left corner.
    QPointF buttonCentre{39, 16};
    // Set by the resize self-check while it drags the window's size itself.
    bool simulatingDrag = false;

    // A resize counts as ended once the size has kept still this long (X tells no end).
    static constexpr std::chrono::milliseconds resizeSettles{200};

    // The system colour of a host's accent, for the light or dark look; another name gives
    // the platform's accent (highlight) colour.
    static QColor colour(const MacAccent::Colour& accent);
    // The window's title: the application, " — ", the remote title, " · " and the host.
    static QString titleFor(const WindowInfo& info, const std::string& host);
    // The host window's title changed: the task switcher's title, the band and the overlay
    // show the new one. The log keeps naming the window as it opened.
    void retitle(const std::string& title);
    // The remote application's open popups that reach outside its window, each shown beside
    // this window at its place relative to the picture, above the other windows; what it was
    // showing and is not in the list closes. Only while live.
    void showPopups(const std::vector<PopupPicture>& popups);
    // A host sends at most this many popups shown at once.
    static constexpr std::size_t maximumPopups = 16;
    std::size_t popupsShown() const { return popups_.size(); }
    // Before `show`: the window's place, centred on that frame (screen points) and kept whole
    // on the monitor that holds the frame's centre.
    void centreOn(const QRect& frame);
    // Once a monitor has gone: a window no longer on any monitor moves onto one that remains,
    // whole.
    void keepOnScreens();

signals:
    // Each time the window goes live.
    void wentLive();

private:
    // The launcher copy id of this window's application and host, given to the window as WM_CLASS.
    std::string dockID_;
    class Surface;
    friend class Surface;

    void log(const QString& text) const;
    void releaseInput();
    // Not live, the keys are the cards': Tab between their buttons, Return and Escape.
    void focusCards();
    void willClose();
    void startOfflineTimer();
    void goOffline();
    void tick(std::uint64_t generation);
    void harnessPress(const QString& label, std::function<void()> action);
    void showPicture(bool greyed);
    void sizeChanged();
    void endLiveResize(std::uint64_t generation);
    void applySize(FrameSink::Size size);
    QSize windowSizeFor(FrameSink::Size content) const;
    void placePicture();
    // Where a popup's corner at `origin` in the picture's points lies on the screen.
    QPoint popupCorner(QPointF origin) const;
    void placePopups();
    void closePopups();

    ViewerClock clock_;
    std::unique_ptr<Surface> window_;
    StateModel* model_ = nullptr;
    // What the overlay's Unlock does while the host is locked.
    std::function<void()> unlock_;
    RingView* ring_ = nullptr;
    VideoLayerView* video_ = nullptr;
    ViewerInput* input_ = nullptr;
    QQuickItem* chrome_ = nullptr;
    std::shared_ptr<FrameSink> sink_;
    QString title_;
    State state_ = State::opening;
    bool wentLive_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool inputEnabled_ = false;
    bool viewOnly_ = false;
    FrameSink::Size pictureSize_;
    ResizePacer pacer_;
    std::optional<FrameSink::Size> lastAccepted_;
    // The window changes its own size: no request follows from that.
    bool applying_ = false;
    bool zooming_ = false;
    bool liveResize_ = false;
    std::optional<QSize> applied_;
    QPointer<Duvoport> duvoport_;
    std::vector<std::unique_ptr<RemotePopup>> popups_;
    bool closingWithEffect_ = false;
    QSize shownSize_;
    std::uint64_t resizeTimer_ = 0;
    // A timer's work runs only while its generation is still the current one.
    std::uint64_t offlineTimer_ = 0;
    std::uint64_t closeTimer_ = 0;
    std::uint64_t noticeTimer_ = 0;
};

}  // namespace duvo

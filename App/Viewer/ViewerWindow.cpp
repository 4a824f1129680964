#include "App/Viewer/ViewerWindow.h"

#include "App/Shell/Wiring.h"
#include "App/Viewer/AppDock.h"
#include "App/Viewer/Flight/Duvoport.h"
#include "App/Viewer/Flight/DuvoportRenderer.h"
#include "App/Viewer/Theme.h"
#include "App/Viewer/VideoLayerView.h"
#include "App/Viewer/ViewerInput.h"
#include "App/Viewer/ViewerMenus.h"
#include "App/Viewer/detail/RemotePopup.h"
#include "DuvoKit/Core/Characters.h"
#include "DuvoKit/Windows/RemoteSize.h"
#include "DuvoKit/Windows/WindowPlacement.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace duvo {

namespace {

// Application icons by name from the icon theme; names are checked by StateModel first.
class IconProvider : public QQuickImageProvider {
public:
    IconProvider() : QQuickImageProvider(Pixmap) {}
    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requested) override {
        QSize wanted = requested.isValid() ? requested : QSize(56, 56);
        QIcon icon = QIcon::fromTheme(id, QIcon::fromTheme(QStringLiteral("application-x-executable")));
        QPixmap pixmap = icon.pixmap(wanted);
        if (pixmap.isNull()) {
            pixmap = QPixmap(wanted);
            pixmap.fill(Qt::transparent);
        }
        if (size) *size = pixmap.size();
        return pixmap;
    }
};

// The one engine of the viewer's windows, made on first use on the main thread.
QQmlEngine& viewerEngine() {
    static QQmlEngine* engine = [] {
        auto* made = new QQmlEngine;
        made->addImageProvider(QStringLiteral("duvoicon"), new IconProvider);
        made->rootContext()->setContextProperty(QStringLiteral("theme"), &Theme::shared());
        return made;
    }();
    return *engine;
}

const QUrl& chromeURL() {
    static const QUrl url(QStringLiteral("qrc:/duvo/viewer/qml/ViewerChrome.qml"));
    return url;
}

// Held for the program's life: the engine keeps a compiled type while a component holds it.
QQmlComponent* preparedChrome = nullptr;

double preferenceSeconds(const char* key) {
    bool read = false;
    double value = QSettings().value(QLatin1String(key)).toDouble(&read);
    return read && std::isfinite(value) ? value : 0;
}

std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// Sizes in log lines: whole points, the fraction dropped.
QString points(double width, double height) {
    return QString::number(std::int64_t(width)) + QStringLiteral("×") + QString::number(std::int64_t(height)) +
           QStringLiteral(" pt");
}

// "DuvoButtonPlate": a plate behind the own buttons unless it holds the Boolean false.
bool buttonPlate() {
    QVariant value = QSettings().value(QStringLiteral("DuvoButtonPlate"));
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    // Preferences read back from a file come as text.
    if (value.typeId() == QMetaType::QString) return value.toString() != QStringLiteral("false");
    return true;
}

// The sink's newest shown picture in BGRA, or a null image.
QImage latestPicture(const std::shared_ptr<FrameSink>& sink) {
    if (!sink) return {};
    auto shown = sink->latest();
    if (!shown) return {};
    try {
        VideoFrame frame = sink->bgra(*shown);
        return QImage(frame.pixels.get(), frame.width, frame.height, frame.bytesPerRow, QImage::Format_RGB32).copy();
    } catch (...) {
        return {};
    }
}

// The flight takes off from and lands on the picture, below the band.
Duvoport::Parts flightParts() {
    Duvoport::Parts parts = Duvoport::Parts::system();
    parts.windowFrame = [](QWindow& window) {
        return window.geometry().adjusted(0, int(ViewerWindow::bandHeight), 0, 0);
    };
    return parts;
}

bool differs(FrameSink::Size a, FrameSink::Size b) {
    return std::abs(a.width - b.width) > 0.5 || std::abs(a.height - b.height) > 0.5;
}

// A size the host sent, fit for a window on the screens here; nothing when it is no size.
std::optional<FrameSink::Size> fitted(FrameSink::Size size) {
    duvo::Size room;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The desktop all screens span: a window may straddle them. The band stands above
        // the picture, so the picture has that much less height.
        room = {double(screen->virtualSize().width()),
                std::max(1.0, double(screen->virtualSize().height()) - ViewerWindow::bandHeight)};
    }
    const auto fit = RemoteSize::fitted({size.width, size.height}, room);
    if (!fit) return std::nullopt;
    return FrameSink::Size{fit->width, fit->height};
}

}  // namespace

// The Qt Quick window; closing it from outside (the window manager) runs the window's close.
class ViewerWindow::Surface : public QQuickWindow {
public:
    explicit Surface(ViewerWindow& owner) : owner_(owner) {}

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::Close && !owner_.closed_) owner_.willClose();
        return QQuickWindow::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QQuickWindow::resizeEvent(event);
        owner_.sizeChanged();
    }

private:
    ViewerWindow& owner_;
};

QColor ViewerWindow::colour(const MacAccent::Colour& accent) {
    for (const auto& entry : MacAccent::palette) {
        if (entry.systemName != accent.systemName) continue;
        const MacAccent::Rgb& rgb = Theme::shared().dark() ? entry.dark : entry.light;
        return QColor(rgb.red, rgb.green, rgb.blue);
    }
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QGuiApplication::palette().color(QPalette::Highlight);
    return QColor(0, 122, 255);
}

namespace {

Rect rectOf(const QRect& frame) { return Rect{{double(frame.x()), double(frame.y())}, {double(frame.width()), double(frame.height())}}; }

// The usable areas of the monitors here, in screen points.
std::vector<Rect> usableAreas() {
    std::vector<Rect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) areas.push_back(rectOf(screen->availableGeometry()));
    return areas;
}

// A remote name as one line whose direction cannot run into the next.
QString shownLine(const std::string& remote) { return QString::fromStdString(Characters::isolatedLine(remote)); }

}  // namespace

QString ViewerWindow::titleFor(const WindowInfo& info, const std::string& host) {
    return QString::fromStdString(info.app) + QStringLiteral(" — ") + QString::fromStdString(info.title) +
           QStringLiteral(" · ") + QString::fromStdString(host);
}

ViewerWindow::ViewerWindow(const WindowInfo& info, const std::string& host, const MacAccent::Colour& accent,
                           std::shared_ptr<FrameSink> sink, std::function<void()> close, ViewerClock clock)
    : onClose(std::move(close)), clock_(std::move(clock)), sink_(std::move(sink)), title_(titleFor(info, host)) {
    dockID_ = DockApp::helperID(info.bundleID, host);
    const auto opening = fitted({info.width, info.height});
    pictureSize_ = opening.value_or(FrameSink::Size{});
    QColor accentColour = colour(accent);
    const auto shown = shownLine;
    model_ = new StateModel(shown(info.app), QString::fromStdString(info.bundleID), shown(info.title), shown(host),
                            accentColour, info.isOffStage(), this);
    ring_ = new RingView(this);
    ring_->setColour(accentColour);

    window_ = std::make_unique<Surface>(*this);
    window_->setFlags(Qt::Window | Qt::FramelessWindowHint);
    // The task switcher shows the title: each remote name stays one line whose direction
    // cannot run into the next.
    window_->setTitle(shown(info.app) + QStringLiteral(" — ") + shown(info.title) + QStringLiteral(" · ") + shown(host));
    // The remote application's own icon in its host's ring, as its launcher copy shows it, so
    // the task switcher tells its windows from this machine's. At 256 pixels: the window
    // manager is sent every pixel as the window is made, and the full 1,024-pixel image (4 MB),
    // drawn and sent, held the main thread tens of milliseconds per window.
    window_->setIcon(QIcon(QPixmap::fromImage(AppDock::ringedIcon(info.bundleID, accent, windowIconSide))));
    window_->setColor(Theme::shared().windowBackground());
    window_->setMinimumSize(windowSizeFor({120, 80}));
    window_->resize(windowSizeFor(opening.value_or(FrameSink::Size{1, 1})));
    shownSize_ = window_->size();
    startMove = [this] { window_->startSystemMove(); };
    startResize = [this](Qt::Edges edges) { window_->startSystemResize(edges); };

    QPointer<ViewerWindow> weak(this);
    model_->onClose = [weak] {
        if (weak) weak->performClose();
    };
    model_->onKeepOpen = [weak] {
        if (weak) weak->keepOpen();
    };
    model_->onTryAgain = [weak] {
        if (weak && weak->onTryAgain) weak->onTryAgain();
    };
    model_->onShowWindows = [weak] {
        if (weak && weak->onShowWindows) weak->onShowWindows();
    };
    model_->onUnlock = [weak] {
        if (weak && weak->unlock_) weak->unlock_();
    };
    Wiring::require("viewer window", model_->unwired());

    // Bottom to top: the picture below the band, then the overlay and the ring over the picture
    // and the title band above it (one QML item), then the input over the picture only.
    video_ = new VideoLayerView(sink_, window_->contentItem());

    QQmlComponent component(&viewerEngine(), chromeURL());
    QVariantMap properties{{QStringLiteral("model"), QVariant::fromValue<QObject*>(model_)},
                           {QStringLiteral("ring"), QVariant::fromValue<QObject*>(ring_)},
                           // The band draws each part the host named as a line of its own.
                           {QStringLiteral("windowTitle"), shown(info.app) + QStringLiteral(" — ") + shown(info.title) +
                                                               QStringLiteral(" · ") + shown(host)},
                           {QStringLiteral("buttonCentre"), buttonCentre},
                           {QStringLiteral("bandHeight"), bandHeight},
                           {QStringLiteral("plate"), buttonPlate()},
                           {QStringLiteral("controls"), QVariant::fromValue<QObject*>(this)}};
    // Creating from a component that did not load crashes inside Qt 6.4.
    QObject* made = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
    chrome_ = qobject_cast<QQuickItem*>(made);
    if (!chrome_) {
        // A fault of the program's own resources, not of anything the host sent.
        EventLog::write("viewer", "window chrome failed: " + component.errorString().toStdString());
        qWarning("viewer window chrome failed: %s", qPrintable(component.errorString()));
        delete made;
    } else {
        chrome_->setParent(window_.get());
        chrome_->setParentItem(window_->contentItem());
    }
    // Topmost over the picture, so its points are the remote window's; the band keeps its own.
    input_ = new ViewerInput(window_->contentItem());
    input_->setZ(1000);
    input_->send = [this](const std::vector<InputEvent>& events) {
        if (sendInput) sendInput(events);
    };
    placePicture();
    connect(window_.get(), &QWindow::widthChanged, this, [this] { placePicture(); });
    connect(window_.get(), &QWindow::heightChanged, this, [this] { placePicture(); });
    connect(window_.get(), &QWindow::xChanged, this, [this] { placePopups(); });
    connect(window_.get(), &QWindow::yChanged, this, [this] { placePopups(); });

    ring_->show(RingView::Mode::opening, true);
    connect(window_.get(), &QWindow::activeChanged, this, [this] { keyChanged(window_->isActive()); });
    // The list of monitors is settled only once the removal's signal has returned.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::screenRemoved, this,
                [this] { QTimer::singleShot(0, this, [this] { keepOnScreens(); }); });
    }
}

void ViewerWindow::retitle(const std::string& title) {
    const QString line = model_->app() + QStringLiteral(" — ") + shownLine(title) + QStringLiteral(" · ") + model_->host();
    window_->setTitle(line);
    if (chrome_) chrome_->setProperty("windowTitle", line);
    model_->setTitle(shownLine(title));
}

void ViewerWindow::showPopups(const std::vector<PopupPicture>& popups) {
    std::vector<std::pair<QImage, QPointF>> shown;
    if (state_ == State::live && !closed_) {
        for (const auto& popup : popups) {
            if (shown.size() == maximumPopups) break;
            if (auto picture = RemotePopup::picture(popup)) shown.emplace_back(std::move(*picture), QPointF(popup.x, popup.y));
        }
    }
    if (shown.size() != popups_.size()) {
        log(QStringLiteral("%1 popups of the application reach outside the window").arg(shown.size()));
    }
    popups_.resize(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (!popups_[i]) {
            popups_[i] = std::make_unique<RemotePopup>();
            RemotePopup* popup = popups_[i].get();
            popup->onMouse = [this, popup](QMouseEvent* event) { input_->relayPopupMouse(*event, popup->origin()); };
        }
        popups_[i]->show(std::move(shown[i].first), popupCorner(shown[i].second), shown[i].second);
    }
}

QPoint ViewerWindow::popupCorner(QPointF origin) const {
    return window_->position() + QPoint(int(std::lround(origin.x())), int(std::lround(origin.y() + bandHeight)));
}

void ViewerWindow::placePopups() {
    for (const auto& popup : popups_) popup->setPosition(popupCorner(popup->origin()));
}

void ViewerWindow::closePopups() {
    if (!popups_.empty()) log(QStringLiteral("its popups closed with its input"));
    popups_.clear();
}

void ViewerWindow::centreOn(const QRect& frame) {
    const auto screens = usableAreas();
    const Rect placed = WindowPlacement::centredOn({double(window_->width()), double(window_->height())}, rectOf(frame),
                                                   screens);
    const QPoint corner(int(std::lround(placed.minX())), int(std::lround(placed.minY())));
    if (QScreen* screen = QGuiApplication::screenAt(corner)) window_->setScreen(screen);
    window_->setPosition(corner);
}

void ViewerWindow::keepOnScreens() {
    const QRect shown(window_->framePosition(), window_->frameGeometry().size());
    const auto moved = WindowPlacement::ontoRemaining(rectOf(shown), usableAreas());
    if (!moved) return;
    const QPoint corner(int(std::lround(moved->minX())), int(std::lround(moved->minY())));
    log(QStringLiteral("its monitor is gone: moved to %1,%2").arg(corner.x()).arg(corner.y()));
    if (QScreen* screen = QGuiApplication::screenAt(corner)) window_->setScreen(screen);
    window_->setFramePosition(corner);
}

void ViewerWindow::prepare() {
    if (preparedChrome) return;
    preparedChrome = new QQmlComponent(&viewerEngine(), chromeURL(), QQmlComponent::Asynchronous);
}

bool ViewerWindow::prepared() { return preparedChrome && !preparedChrome->isLoading(); }

QQuickItem* ViewerWindow::chromeItem(const char* name) const {
    if (!chrome_) return nullptr;
    std::vector<QQuickItem*> waiting{chrome_};
    while (!waiting.empty()) {
        QQuickItem* item = waiting.back();
        waiting.pop_back();
        if (item->objectName() == QLatin1String(name)) return item;
        for (QQuickItem* child : item->childItems()) waiting.push_back(child);
    }
    return nullptr;
}

void ViewerWindow::placePicture() {
    const FrameSink::Size content = contentSize();
    for (QQuickItem* item : {static_cast<QQuickItem*>(video_), static_cast<QQuickItem*>(input_)}) {
        item->setPosition(QPointF(0, bandHeight));
        item->setSize(QSizeF(content.width, content.height));
    }
}

QSize ViewerWindow::windowSizeFor(FrameSink::Size content) const {
    return QSize(int(std::lround(content.width)), int(std::lround(content.height + bandHeight)));
}

ViewerWindow::~ViewerWindow() {
    offlineTimer_ += 1;
    closeTimer_ += 1;
    noticeTimer_ += 1;
    popups_.clear();
    // Items first, while the window they live in still exists.
    delete input_;
    delete chrome_;
    delete video_;
    window_.reset();
}

QQuickWindow& ViewerWindow::window() { return *window_; }

bool ViewerWindow::isKey() const { return window_->isActive(); }

Duvoport* ViewerWindow::duvoport() const { return duvoport_; }

void ViewerWindow::log(const QString& text) const {
    EventLog::write("viewer", (QStringLiteral("window “") + title_ + QStringLiteral("”: ") + text).toStdString());
}

void ViewerWindow::show() {
    // With a launcher copy of its application stored, the launcher counts the window as the
    // copy's; the class is set before the window is first mapped, when launchers read it.
    const auto copies = AppDock::all();
    if (std::any_of(copies.begin(), copies.end(), [&](const AppDock::Helper& h) { return h.helperID == dockID_; })) {
        window_->create();
        AppDock::markWindow(*window_, dockID_);
    }
    // With the flight effect the window comes in, transparent, under the flying tiles, and
    // shows itself at the hand-over; without it, at once.
    bool flying = false;
    if (Duvoport::enabled() && DuvoportRenderer::made()) {
        window_->setOpacity(0);
        window_->show();
        window_->requestActivate();
        std::weak_ptr<FrameSink> sink = sink_;
        duvoport_ = Duvoport::start(
            Duvoport::Mode::opening, *window_, [sink] { return latestPicture(sink.lock()); }, QImage(), [] {},
            flightParts());
        flying = duvoport_ != nullptr;
    } else {
        window_->show();
        window_->requestActivate();
    }
    if (!flying) window_->setOpacity(1);
    ViewerMenus::shared().windowOpened(window_.get());
    log(QStringLiteral("opening"));
    double closeAfter = preferenceSeconds("DuvoCloseAfter");
    if (closeAfter > 0) {
        QPointer<ViewerWindow> weak(this);
        clock_.after(milliseconds(closeAfter), [weak] {
            if (!weak || weak->closing_) return;
            weak->log(QStringLiteral("close button pressed (DuvoCloseAfter)"));
            weak->performClose();
        });
    }
}

void ViewerWindow::showPicture(bool greyed) {
    video_->setSaturation(greyed ? 0 : 1);
    video_->setOpacity(greyed ? 0.35 : 1);
}

void ViewerWindow::live() {
    if (state_ != State::opening && state_ != State::lost && state_ != State::offline) return;
    const bool again = wentLive_ && (state_ == State::lost || state_ == State::offline);
    wentLive_ = true;
    state_ = State::live;
    // Tells the opening flight when the picture went live.
    if (duvoport_) duvoport_->firstFrame();
    emit wentLive();
    offlineTimer_ += 1;
    model_->setState(State::live);
    showPicture(false);
    ring_->show(RingView::Mode::live, isKey());
    inputEnabled_ = true;
    // The locked card's button lies under the input item: while it shows, the item lets go.
    input_->setEnabled(!model_->locked());
    log(again ? QStringLiteral("the host answers again") : QStringLiteral("live"));
}

void ViewerWindow::answersAgain() {
    if (wentLive_ || (state_ != State::lost && state_ != State::offline)) {
        live();
        return;
    }
    state_ = State::opening;
    offlineTimer_ += 1;
    model_->setState(State::opening);
    showPicture(false);
    ring_->show(RingView::Mode::opening, isKey());
    log(QStringLiteral("the host answers again"));
}

void ViewerWindow::releaseInput() {
    closePopups();
    if (!inputEnabled_) return;
    inputEnabled_ = false;
    input_->setEnabled(false);
    if (sendInput) sendInput({InputEvent(InputEvent::ReleaseAll{})});
}

void ViewerWindow::focusCards() {
    if (QQuickItem* overlay = chromeItem("stateOverlay")) overlay->forceActiveFocus();
}

void ViewerWindow::lost() {
    if (state_ != State::opening && state_ != State::live) return;
    state_ = State::lost;
    if (duvoport_) duvoport_->abort("lost");
    releaseInput();
    focusCards();
    model_->setState(State::lost);
    showPicture(true);
    ring_->show(RingView::Mode::lost, isKey());
    log(QStringLiteral("lost"));
    startOfflineTimer();
}

void ViewerWindow::startOfflineTimer() {
    std::uint64_t generation = ++offlineTimer_;
    double after = preferenceSeconds("DuvoOfflineAfter");
    if (after <= 0) after = 60;
    QPointer<ViewerWindow> weak(this);
    clock_.after(milliseconds(after), [weak, generation] {
        if (!weak || weak->offlineTimer_ != generation || weak->state_ != State::lost) return;
        weak->goOffline();
        // The other windows of its host and the picker follow.
        if (weak && weak->onOffline) weak->onOffline();
    });
}

void ViewerWindow::offline() {
    if (state_ == State::opening || state_ == State::live) lost();
    if (state_ == State::lost) goOffline();
}

void ViewerWindow::goOffline() {
    offlineTimer_ += 1;
    state_ = State::offline;
    model_->setState(State::offline);
    log(QStringLiteral("offline"));
    QPointer<ViewerWindow> weak(this);
    harnessPress(QStringLiteral("Try Again"), [weak] {
        if (weak && weak->onTryAgain) weak->onTryAgain();
    });
}

void ViewerWindow::closedOnHost(bool stopped, bool revoked) {
    if (duvoport_) duvoport_->abort("closed on the host");
    if (state_ == State::closedOnHost) return;
    model_->setRevoked(revoked);
    showPicture(false);
    state_ = State::closedOnHost;
    releaseInput();
    focusCards();
    offlineTimer_ += 1;
    model_->setStopped(stopped);
    model_->setCountdown(4);
    model_->setState(State::closedOnHost);
    ring_->show(RingView::Mode::live, false);
    log(QStringLiteral("closed on the host"));
    QPointer<ViewerWindow> weak(this);
    harnessPress(QStringLiteral("Show Windows"), [weak] {
        if (weak && weak->onShowWindows) weak->onShowWindows();
    });
    std::uint64_t generation = ++closeTimer_;
    clock_.after(std::chrono::seconds(1), [weak, generation] {
        if (weak) weak->tick(generation);
    });
}

void ViewerWindow::tick(std::uint64_t generation) {
    if (closeTimer_ != generation || closed_) return;
    auto countdown = model_->countdown();
    if (!countdown) return;
    int next = *countdown - 1;
    model_->setCountdown(next);
    if (*countdown > 0 && next != 0) {
        QPointer<ViewerWindow> weak(this);
        clock_.after(std::chrono::seconds(1), [weak, generation] {
            if (weak) weak->tick(generation);
        });
        return;
    }
    performClose();
}

void ViewerWindow::keepOpen() {
    closeTimer_ += 1;
    model_->setCountdown(std::nullopt);
}

void ViewerWindow::notice(const std::string& text) {
    model_->setNotice(QString::fromStdString(text));
    std::uint64_t generation = ++noticeTimer_;
    QPointer<ViewerWindow> weak(this);
    clock_.after(noticeTime, [weak, generation] {
        if (weak && weak->noticeTimer_ == generation) weak->model_->setNotice(std::nullopt);
    });
}

void ViewerWindow::setLocked(bool locked, std::function<void()> unlock) {
    const bool canUnlock = bool(unlock);
    if (locked == model_->locked()) {
        // A locked host may start or stop serving VNC while it stays locked; otherwise the
        // first action stays.
        if (canUnlock == model_->canUnlock()) return;
        unlock_ = std::move(unlock);
        model_->setCanUnlock(canUnlock);
        return;
    }
    unlock_ = std::move(unlock);
    model_->setCanUnlock(canUnlock);
    model_->setLocked(locked);
    if (inputEnabled_) input_->setEnabled(!locked);
    log(locked ? QStringLiteral("the host is locked") : QStringLiteral("the host is unlocked"));
    input_->holdKeysBack(locked);
    // What this window holds down on the host comes up, and no key follows it there.
    if (locked && inputEnabled_) {
        input_->forgetKeys();
        if (sendInput) sendInput({InputEvent(InputEvent::ReleaseAll{})});
    }
}

void ViewerWindow::setViewOnly(bool viewOnly) {
    if (viewOnly == viewOnly_) return;
    viewOnly_ = viewOnly;
    log(viewOnly ? QStringLiteral("view only") : QStringLiteral("can be used"));
    if (chrome_) chrome_->setProperty("viewOnly", viewOnly);
}

void ViewerWindow::close() {
    if (closing_) return;
    closing_ = true;
    closeTimer_ += 1;
    offlineTimer_ += 1;
    willClose();
}

void ViewerWindow::performClose() {
    if (closed_) return;
    // A live window with a picture flies back into the tray icon and closes at the end.
    if (!closingWithEffect_ && state_ == State::live && sink_ && sink_->latest()) {
        closingWithEffect_ = true;
        if (duvoport_) duvoport_->abort("closing");
        QImage picture = latestPicture(sink_);
        if (Duvoport::enabled() && !picture.isNull()) {
            QPointer<ViewerWindow> weak(this);
            auto closing = Duvoport::start(
                Duvoport::Mode::closing, *window_, {}, std::move(picture),
                [weak] {
                    if (weak) weak->willClose();
                },
                flightParts());
            if (closing) {
                duvoport_ = closing;
                window_->setOpacity(0);
                return;
            }
        }
    }
    willClose();
}

void ViewerWindow::willClose() {
    if (closed_) return;
    closed_ = true;
    if (duvoport_) duvoport_->abort("closed");
    releaseInput();
    noticeTimer_ += 1;
    closeTimer_ += 1;
    offlineTimer_ += 1;
    window_->hide();
    ViewerMenus::shared().windowClosed(window_.get());
    log(QStringLiteral("closed"));
    if (closing_) return;
    closing_ = true;
    if (onClose) onClose();
}

void ViewerWindow::keyChanged(bool key) {
    // Closed on the host the ring stays faint, key or not.
    ring_->show(ring_->mode(), key && state_ != State::closedOnHost);
    if (key) input_->activated();
    // The window manager raised this window: its popups stay above it.
    if (key) {
        for (const auto& popup : popups_) popup->raise();
    }
    if (!key && inputEnabled_) {
        input_->forgetKeys();
        if (sendInput) sendInput({InputEvent(InputEvent::ReleaseAll{})});
    }
    if (onKey) onKey(key);
}

void ViewerWindow::harnessPress(const QString& label, std::function<void()> action) {
    if (!QSettings().value(QStringLiteral("DuvoCardButtons"), false).toBool()) return;
    QPointer<ViewerWindow> weak(this);
    clock_.after(std::chrono::seconds(1), [weak, label, action = std::move(action)] {
        if (!weak) return;
        weak->log(label + QStringLiteral(" pressed (DuvoCardButtons)"));
        action();
    });
}

void ViewerWindow::minimise() { window_->showMinimized(); }

void ViewerWindow::zoom() {
    zooming_ = true;
    if (window_->visibility() == QWindow::Maximized) {
        window_->showNormal();
    } else {
        window_->showMaximized();
    }
}

void ViewerWindow::moveByBand() { startMove(); }

void ViewerWindow::resizeByBand(int edges) { startResize(Qt::Edges(edges)); }

void ViewerWindow::showMenu(QPointF at) { ViewerMenus::shared().popup(window_->mapToGlobal(at.toPoint())); }

FrameSink::Size ViewerWindow::contentSize() const {
    return {double(window_->width()), std::max(0.0, double(window_->height()) - bandHeight)};
}

void ViewerWindow::resize(FrameSink::Size size) {
    const auto fit = fitted(size);
    if (!fit) return;
    pictureSize_ = *fit;
    // The person's drag wins until it ends and its last request is answered.
    if (liveResize_ || simulatingDrag) return;
    if (*fit == contentSize()) return;
    log(points(fit->width, fit->height));
    applySize(*fit);
}

void ViewerWindow::applySize(FrameSink::Size size) {
    const QSize wanted = windowSizeFor(size);
    // X applies a size later, when the window manager has configured the window: the resize
    // that brings exactly this size is the window's own, not the person's.
    applied_ = wanted;
    applying_ = true;
    window_->resize(wanted);
    applying_ = false;
    placeButtons();
}

void ViewerWindow::sizeChanged() {
    placeButtons();
    const QSize now = window_->size();
    if (applying_ || (applied_ && *applied_ == now)) {
        applied_.reset();
        shownSize_ = now;
        return;
    }
    if (now == shownSize_) return;
    shownSize_ = now;
    if (zooming_ && !simulatingDrag) {
        zooming_ = false;
        sendSize(true);
        return;
    }
    // X tells of no live resize: every size change the window did not make itself is the
    // person's, and the resize ends once the size keeps still.
    liveResize_ = true;
    sendSize(false);
    std::uint64_t generation = ++resizeTimer_;
    QPointer<ViewerWindow> weak(this);
    clock_.after(resizeSettles, [weak, generation] {
        if (weak) weak->endLiveResize(generation);
    });
}

void ViewerWindow::endLiveResize(std::uint64_t generation) {
    if (generation != resizeTimer_ || !liveResize_) return;
    liveResize_ = false;
    placeButtons();
    sendSize(!simulatingDrag);
}

void ViewerWindow::sendSize(bool final) {
    if (applying_) return;
    FrameSink::Size wanted = contentSize();
    auto size = pacer_.send(Size{wanted.width, wanted.height}, clock_.now(), final);
    if (!size) return;
    if (onResizeRequest) onResizeRequest({size->width, size->height}, pacer_.number());
    if (final) {
        log(QStringLiteral("resized here to ") + points(size->width, size->height) + QStringLiteral(" (request ") +
            QString::number(pacer_.number()) + QStringLiteral(")"));
    }
}

void ViewerWindow::accepted(FrameSink::Size answered, std::int64_t number, FrameSink::Size largestThere) {
    const auto largest = fitted(largestThere);
    if (largest && largest->width >= 120 && largest->height >= 80) {
        const QSize most = windowSizeFor(*largest);
        if (window_->maximumSize() != most) {
            window_->setMaximumSize(most);
            log(QStringLiteral("at most ") + points(largest->width, largest->height) + QStringLiteral(" there"));
        }
    }
    const auto took = fitted(answered);
    if (!took) {
        log(QStringLiteral("the host answered with no size: ") + QString::number(answered.width) + QStringLiteral("×") +
            QString::number(answered.height));
        return;
    }
    const FrameSink::Size size = *took;
    if (auto minimum = pacer_.learn(Size{size.width, size.height}, number)) {
        window_->setMinimumSize(windowSizeFor({std::max(120.0, minimum->width), std::max(80.0, minimum->height)}));
        log(QStringLiteral("the app keeps ") + points(minimum->width, minimum->height) + QStringLiteral(" at least"));
    }
    // Number 0 is the host's own report after opening: it only tells the largest size.
    if (number <= 0) return;
    lastAccepted_ = size;
    if (liveResize_ || simulatingDrag || number != pacer_.number() || !differs(size, contentSize())) return;
    log(QStringLiteral("the host window took ") + points(size.width, size.height));
    applySize(size);
}

void ViewerWindow::placeButtons() {
    if (!chrome_) return;
    chrome_->setProperty("buttonCentre", buttonCentre);
}

}  // namespace duvo

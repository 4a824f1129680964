#include "App/Viewer/ViewerWindow.h"

#include "App/Viewer/Theme.h"
#include "App/Viewer/VideoLayerView.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>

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

double preferenceSeconds(const char* key) {
    bool read = false;
    double value = QSettings().value(QLatin1String(key)).toDouble(&read);
    return read && std::isfinite(value) ? value : 0;
}

std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000));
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

QString ViewerWindow::titleFor(const WindowInfo& info, const std::string& host) {
    return QString::fromStdString(info.app) + QStringLiteral(" — ") + QString::fromStdString(info.title) +
           QStringLiteral(" · ") + QString::fromStdString(host);
}

ViewerWindow::ViewerWindow(const WindowInfo& info, const std::string& host, const MacAccent::Colour& accent,
                           std::shared_ptr<FrameSink> sink, std::function<void()> close, ViewerClock clock)
    : onClose(std::move(close)), clock_(std::move(clock)), sink_(std::move(sink)), title_(titleFor(info, host)) {
    pictureSize_ = {info.width, info.height};
    QColor accentColour = colour(accent);
    model_ = new StateModel(QString::fromStdString(info.app), QString::fromStdString(info.bundleID),
                            QString::fromStdString(info.title), QString::fromStdString(host), accentColour,
                            info.isOffStage(), this);
    ring_ = new RingView(this);
    ring_->setColour(accentColour);

    window_ = std::make_unique<Surface>(*this);
    window_->setFlags(Qt::Window | Qt::FramelessWindowHint);
    window_->setTitle(title_);
    window_->setColor(Theme::shared().windowBackground());
    window_->setMinimumSize(QSize(120, 80));
    window_->resize(int(std::lround(std::max(info.width, 1.0))), int(std::lround(std::max(info.height, 1.0))));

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

    // Bottom to top: the picture, then the overlay, the ring and the title band (one QML item).
    video_ = new VideoLayerView(sink_, window_->contentItem());
    video_->setSize(window_->size());
    connect(window_.get(), &QWindow::widthChanged, video_, [this](int width) { video_->setWidth(width); });
    connect(window_.get(), &QWindow::heightChanged, video_, [this](int height) { video_->setHeight(height); });

    QQmlComponent component(&viewerEngine(), QUrl(QStringLiteral("qrc:/duvo/viewer/qml/ViewerChrome.qml")));
    QVariantMap properties{{QStringLiteral("model"), QVariant::fromValue<QObject*>(model_)},
                           {QStringLiteral("ring"), QVariant::fromValue<QObject*>(ring_)},
                           {QStringLiteral("windowTitle"), title_},
                           {QStringLiteral("buttonCentre"), buttonCentre},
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
    ring_->show(RingView::Mode::opening, true);
    connect(window_.get(), &QWindow::activeChanged, this, [this] { keyChanged(window_->isActive()); });
}

ViewerWindow::~ViewerWindow() {
    offlineTimer_ += 1;
    closeTimer_ += 1;
    noticeTimer_ += 1;
    // Items first, while the window they live in still exists.
    delete chrome_;
    delete video_;
    window_.reset();
}

QQuickWindow& ViewerWindow::window() { return *window_; }

bool ViewerWindow::isKey() const { return window_->isActive(); }

void ViewerWindow::log(const QString& text) const {
    EventLog::write("viewer", (QStringLiteral("window “") + title_ + QStringLiteral("”: ") + text).toStdString());
}

void ViewerWindow::show() {
    // Without the flight effect the window shows at once at full opacity.
    window_->show();
    window_->requestActivate();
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
    bool again = state_ == State::lost || state_ == State::offline;
    state_ = State::live;
    emit wentLive();
    offlineTimer_ += 1;
    model_->setState(State::live);
    showPicture(false);
    ring_->show(RingView::Mode::live, isKey());
    inputEnabled_ = true;
    log(again ? QStringLiteral("the host answers again") : QStringLiteral("live"));
}

void ViewerWindow::releaseInput() {
    if (!inputEnabled_) return;
    inputEnabled_ = false;
    if (sendInput) sendInput({InputEvent(InputEvent::ReleaseAll{})});
}

void ViewerWindow::lost() {
    if (state_ != State::opening && state_ != State::live) return;
    state_ = State::lost;
    releaseInput();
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
        weak->state_ = State::offline;
        weak->model_->setState(State::offline);
        weak->log(QStringLiteral("offline"));
        weak->harnessPress(QStringLiteral("Try Again"), [weak] {
            if (weak && weak->onTryAgain) weak->onTryAgain();
        });
    });
}

void ViewerWindow::closedOnHost(bool stopped, bool revoked) {
    if (state_ == State::closedOnHost) return;
    model_->setRevoked(revoked);
    showPicture(false);
    state_ = State::closedOnHost;
    releaseInput();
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
    clock_.after(std::chrono::seconds(4), [weak, generation] {
        if (weak && weak->noticeTimer_ == generation) weak->model_->setNotice(std::nullopt);
    });
}

void ViewerWindow::setLocked(bool locked, std::function<void()> unlock) {
    if (locked == model_->locked()) return;
    model_->onUnlock = unlock ? std::move(unlock) : [] {};
    model_->setLocked(locked);
    log(locked ? QStringLiteral("the host is locked") : QStringLiteral("the host is unlocked"));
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
    // Without the closing flight effect the window closes at once.
    if (closed_) return;
    willClose();
}

void ViewerWindow::willClose() {
    if (closed_) return;
    closed_ = true;
    releaseInput();
    noticeTimer_ += 1;
    closeTimer_ += 1;
    offlineTimer_ += 1;
    window_->hide();
    log(QStringLiteral("closed"));
    if (closing_) return;
    closing_ = true;
    if (onClose) onClose();
}

void ViewerWindow::keyChanged(bool key) {
    // Closed on the host the ring stays faint, key or not.
    ring_->show(ring_->mode(), key && state_ != State::closedOnHost);
    if (!key && inputEnabled_ && sendInput) sendInput({InputEvent(InputEvent::ReleaseAll{})});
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
    if (window_->visibility() == QWindow::Maximized) {
        window_->showNormal();
    } else {
        window_->showMaximized();
    }
}

void ViewerWindow::moveByBand() { window_->startSystemMove(); }

void ViewerWindow::resize(FrameSink::Size size) {
    if (!(size.width > 0 && size.height > 0)) return;
    pictureSize_ = size;
    window_->resize(int(std::lround(size.width)), int(std::lround(size.height)));
}

}  // namespace duvo

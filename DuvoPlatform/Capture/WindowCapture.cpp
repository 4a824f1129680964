#include "DuvoPlatform/Capture/WindowCapture.h"

#include "DuvoPlatform/Capture/ChangeGrid.h"
#include "DuvoPlatform/Capture/WindowSound.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/HandOff.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "DuvoKit/Core/CHandle.h"

#include <QMetaObject>
#include <QObject>
#include <QSettings>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "DuvoPlatform/Support/detail/XErrors.h"
#include "DuvoPlatform/Windows/detail/AppPopups.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

namespace duvo {

namespace {

// XDestroyImage is a macro; an image made by XShmCreateImage frees only its record, never
// the shared pixels.
int destroyImage(XImage* image) { return XDestroyImage(image); }

// Pictures are numbered across the process, so a number names one picture of one capture.
std::uint64_t nextPictureNumber() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace

using OutsidePopup = WindowCapture::OutsidePopup;

struct WindowCapture::Engine {
    // Set at start, read on the capture thread only.
    std::function<void(const VideoFrame&, double, double, bool)> onFrame;
    std::function<void(const std::string&)> onStop;
    std::function<void()> onWindowGone;
    std::function<void(const Sound&)> onAudio;
    double sharpRefreshAfter = 0.8;
    double largeChange = 0.1;

    QThread thread;
    QObject* context = nullptr;
    QSocketNotifier* notifier = nullptr;
    QTimer* follow = nullptr;
    QTimer* grabTimer = nullptr;

    Display* display = nullptr;
    Window window = 0;
    Damage damage = 0;
    int damageEventBase = 0;
    Pixmap pixmap = 0;
    Visual* visual = nullptr;
    int depth = 0;
    bool viewable = false;
    CHandle<XImage, destroyImage> image;
    CHandle<void, shmdt> pixels;  // our mapping of the segment the server writes into
    XShmSegmentInfo segment{};
    // The application's own open popups, bottom to top, each with the damage that says when
    // it was drawn: they are laid over the window's picture where they cover it.
    std::optional<AppPopups> appPopups;
    struct Tracked {
        AppPopups::Popup popup;
        Damage damage = 0;
    };
    std::vector<Tracked> popups;
    std::function<void(const std::vector<OutsidePopup>&)> onOutsidePopups;
    // The popups reaching outside the window as last passed on.
    std::vector<OutsidePopup> outsidePopups;

    int framesPerSecond = 60;
    double streamInterval = 1.0 / 60;
    double minimumGap = 0.88 / 60;
    bool running = false;
    bool grabScheduled = false;
    std::optional<double> lastGrab;
    std::optional<double> lastFrame;
    struct Newest {
        VideoFrame frame;
        double displayed = 0;
    };
    std::optional<Newest> newest;
    std::uint64_t refreshGeneration = 0;
    bool refreshPending = false;
    bool refreshed = false;
    ChangeGrid grid;
    std::vector<std::shared_ptr<std::uint8_t[]>> pool;
    Size poolSize;

    // Read from other threads under `lock`.
    std::mutex lock;
    Counts counts;
    Size size;
    Size captured;
    int moves = 0;
    bool gone = false;
    bool audio = false;
    bool stopped = false;  // by the owner or by an error; the sound is never started after it
    std::unique_ptr<WindowSound> sound;

    Engine() {
        thread.setObjectName("com.fenwarik.duvo.capture");
        context = new QObject;
        context->moveToThread(&thread);
        thread.start();
    }

    // Never on the capture thread: `make` hands a last reference dropped there to another.
    ~Engine() {
        // The context lives on the capture thread; delete it there before the thread ends.
        QObject* doomed = context;
        runOn(doomed, [doomed] { delete doomed; });
        thread.quit();
        thread.wait();
    }

    // An owner may stop or drop the capture from inside a callback, so the last reference can
    // go on the capture thread itself, which cannot wait for its own end. It is then let go on
    // a thread of its own; the capture thread finishes the callback first, as the engine's
    // end waits for it to delete the context.
    static std::shared_ptr<Engine> make() {
        return std::shared_ptr<Engine>(new Engine, [](Engine* engine) {
            if (engine->onOwnThread()) {
                std::thread([engine] { delete engine; }).detach();
            } else {
                delete engine;
            }
        });
    }

    bool onOwnThread() const { return QThread::currentThread() == &thread; }

    void sync(const std::function<void()>& work) {
        if (onOwnThread()) {
            work();
        } else {
            runOn(context, work);
        }
    }

    void async(std::function<void()> work) {
        postTo(context, std::move(work));
    }

    // On the capture thread. Opens the connection, redirects the window and starts the timers.
    void open(std::uint32_t target, int rate) {
        display = XOpenDisplay(nullptr);
        if (!display) throw Error("no X display");
        XErrors::watch(display);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        Bool pixmaps = False;
        if (!XCompositeQueryExtension(display, &eventBase, &errorBase)) throw Error("the X server has no Composite");
        XCompositeQueryVersion(display, &major, &minor);
        if (major == 0 && minor < 2) throw Error("the X server's Composite is older than 0.2");
        if (!XDamageQueryExtension(display, &damageEventBase, &errorBase)) throw Error("the X server has no Damage");
        if (!XShmQueryVersion(display, &major, &minor, &pixmaps)) throw Error("the X server has no MIT-SHM");

        window = target;
        XWindowAttributes attributes{};
        XErrors::take(display);
        if (!XGetWindowAttributes(display, window, &attributes) || XErrors::take(display) != Success) {
            throw Error("no such window");
        }
        XSelectInput(display, window, StructureNotifyMask);
        XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
        damage = XDamageCreate(display, window, XDamageReportNonEmpty);
        if (XErrors::take(display) != Success) throw Error("the window cannot be redirected");
        // Popups are windows of the root's: its map, unmap and configure events say when one
        // opens, closes or moves.
        appPopups.emplace(display, window);
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        followPopups();

        visual = attributes.visual;
        depth = attributes.depth;
        viewable = attributes.map_state == IsViewable;
        {
            std::lock_guard guard(lock);
            size = {attributes.width, attributes.height};
            captured = size;
            running = true;
        }
        framesPerSecond = rate;
        streamInterval = 1.0 / (double(rate) * rateFactor());
        minimumGap = 0.88 / rate;
        lastFrame.reset();

        notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, context);
        QObject::connect(notifier, &QSocketNotifier::activated, context, [this] { readEvents(); });
        grabTimer = new QTimer(context);
        grabTimer->setSingleShot(true);
        grabTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(grabTimer, &QTimer::timeout, context, [this] { grabNow(); });
        follow = new QTimer(context);
        follow->setInterval(100);
        QObject::connect(follow, &QTimer::timeout, context, [this] {
            followWindow();
            readEvents();
        });
        follow->start();
        scheduleGrab();
        readEvents();
    }

    // On the capture thread. Undoes `open`; safe on a half-made capture.
    void close() {
        running = false;
        refreshGeneration += 1;
        refreshPending = false;
        newest.reset();
        // Stopped now, deleted later: close may run inside one of their own signals.
        for (QTimer* timer : {follow, grabTimer}) {
            if (!timer) continue;
            timer->stop();
            timer->deleteLater();
        }
        follow = nullptr;
        grabTimer = nullptr;
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
            notifier = nullptr;
        }
        if (display) {
            releaseImage();
            if (pixmap) XFreePixmap(display, pixmap);
            pixmap = 0;
            if (damage) XDamageDestroy(display, damage);
            damage = 0;
            for (const auto& tracked : popups) XDamageDestroy(display, tracked.damage);
            popups.clear();
            appPopups.reset();
            if (window) XCompositeUnredirectWindow(display, window, CompositeRedirectAutomatic);
            XErrors::take(display);
            XErrors::forget(display);
            XCloseDisplay(display);
            display = nullptr;
        }
        window = 0;
        pool.clear();
        onFrame = nullptr;
        onStop = nullptr;
        onWindowGone = nullptr;
        onOutsidePopups = nullptr;
        outsidePopups.clear();
    }

    // On the capture thread. The capture cannot go on: it ends as if stopped, with the error
    // logged and reported once through onStop.
    void fail(const std::string& error) {
        EventLog::write("capture", error);
        auto report = onStop;
        std::unique_ptr<WindowSound> ended;
        {
            std::lock_guard guard(lock);
            stopped = true;
            ended = std::move(sound);
        }
        ended.reset();
        close();
        if (report) report(error);
    }

    // Xlib reads events into its own queue during every round trip, where the socket
    // notifier never sees them; so every piece of X work ends here. Damage reports only the
    // first change until it is subtracted: an event left in that queue would stop the capture.
    void readEvents() {
        bool damaged = false;
        while (display && XPending(display)) {
            bool followNeeded = false;
            bool popupsChanged = false;
            while (display && XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == damageEventBase + XDamageNotify) {
                    damaged = true;
                } else if (event.xany.window != window) {
                    // The root's: a window of the screen was mapped, unmapped, moved or destroyed.
                    popupsChanged = popupsChanged || popupEvent(event);
                } else if (event.type == ConfigureNotify || event.type == DestroyNotify) {
                    followNeeded = true;
                } else if (event.type == MapNotify) {
                    viewable = true;
                    dropPixmap();
                    followNeeded = true;
                    damaged = true;
                } else if (event.type == UnmapNotify) {
                    viewable = false;
                    dropPixmap();
                }
            }
            if (followNeeded) followWindow();
            if (popupsChanged) {
                followPopups();
                damaged = true;
            }
        }
        if (damaged && display && damage) {
            XDamageSubtract(display, damage, None, None);
            for (const auto& tracked : popups) XDamageSubtract(display, tracked.damage, None, None);
            XErrors::take(display);
            XFlush(display);
        }
        if (damaged) scheduleGrab();
    }

    // Whether a root event may change the popups shown: one opened or closed, or one of ours
    // moved or changed size.
    bool popupEvent(const XEvent& event) const {
        switch (event.type) {
        case MapNotify: return event.xmap.window != window;
        case UnmapNotify:
        case DestroyNotify:
        case ConfigureNotify: {
            const Window changed = event.type == UnmapNotify     ? event.xunmap.window
                                   : event.type == DestroyNotify ? event.xdestroywindow.window
                                                                 : event.xconfigure.window;
            for (const auto& tracked : popups) {
                if (tracked.popup.window == changed) return true;
            }
            return false;
        }
        default: return false;
        }
    }

    // Reads the application's open popups again, and watches the drawing of each.
    void followPopups() {
        if (!display || !appPopups) return;
        std::vector<Tracked> now;
        for (const auto& popup : appPopups->list()) {
            Tracked tracked{popup, 0};
            for (auto& known : popups) {
                if (known.popup.window == popup.window) std::swap(tracked.damage, known.damage);
            }
            if (!tracked.damage) tracked.damage = XDamageCreate(display, popup.window, XDamageReportNonEmpty);
            now.push_back(tracked);
        }
        // A destroyed window's damage went with it: the error of destroying it again is dropped.
        for (const auto& gone : popups) {
            if (gone.damage) XDamageDestroy(display, gone.damage);
        }
        XErrors::take(display);
        if (now.size() != popups.size()) {
            EventLog::write("capture", "window " + std::to_string(window) + ": " + std::to_string(now.size()) +
                                           " popups of its application open");
        }
        popups = std::move(now);
    }

    // Lays the application's open popups over the window's picture, bottom to top, where they
    // cover it. A popup drawn with an alpha channel (a popover's rounded corners and shadow)
    // is blended by it, as the screen shows it.
    void composePopups(int originX, int originY) {
        for (const auto& tracked : popups) {
            const auto& popup = tracked.popup;
            const int left = std::max(popup.x, originX), top = std::max(popup.y, originY);
            const int right = std::min(popup.x + popup.width, originX + image->width);
            const int bottom = std::min(popup.y + popup.height, originY + image->height);
            if (right <= left || bottom <= top) continue;
            CHandle<XImage, destroyImage> part(XGetImage(display, popup.window, left - popup.x, top - popup.y,
                                                         unsigned(right - left), unsigned(bottom - top), AllPlanes, ZPixmap));
            if (XErrors::take(display) != Success || !part || part->bits_per_pixel != 32) continue;
            const bool alpha = popup.depth == 32;
            for (int y = 0; y < part->height; ++y) {
                const auto* from = reinterpret_cast<const std::uint8_t*>(part->data) + std::size_t(y) * part->bytes_per_line;
                auto* to = reinterpret_cast<std::uint8_t*>(image->data) +
                           std::size_t(top - originY + y) * image->bytes_per_line + std::size_t(left - originX) * 4;
                for (int x = 0; x < part->width; ++x, from += 4, to += 4) {
                    const unsigned a = alpha ? from[3] : 255;
                    if (a == 255) {
                        std::memcpy(to, from, 3);
                    } else if (a != 0) {
                        // Premultiplied: the popup's colour plus what shows through it.
                        for (int c = 0; c < 3; ++c) to[c] = std::uint8_t(std::min(255u, from[c] + to[c] * (255 - a) / 255));
                    }
                }
            }
        }
    }

    // Passes on the application's open popups that reach outside the window, whole, each
    // time one opens, closes, moves or is drawn anew: the window's picture holds only the
    // parts over it. `origin` is the window's top-left corner on the root; none passes none.
    void passOutsidePopups(std::optional<std::pair<int, int>> origin) {
        std::vector<OutsidePopup> now;
        for (const auto& tracked : popups) {
            if (!origin) break;
            const auto& popup = tracked.popup;
            const int x = popup.x - origin->first, y = popup.y - origin->second;
            if (x >= 0 && y >= 0 && x + popup.width <= image->width && y + popup.height <= image->height) continue;
            CHandle<XImage, destroyImage> whole(XGetImage(display, popup.window, 0, 0, unsigned(popup.width),
                                                          unsigned(popup.height), AllPlanes, ZPixmap));
            if (XErrors::take(display) != Success || !whole || whole->bits_per_pixel != 32) continue;
            OutsidePopup outside{x, y, popup.width, popup.height, {}};
            outside.pixels.resize(std::size_t(popup.width) * std::size_t(popup.height) * 4);
            for (int row = 0; row < popup.height; ++row) {
                auto* to = outside.pixels.data() + std::size_t(row) * std::size_t(popup.width) * 4;
                std::memcpy(to, whole->data + std::size_t(row) * std::size_t(whole->bytes_per_line),
                            std::size_t(popup.width) * 4);
                if (popup.depth == 32) continue;
                for (int column = 0; column < popup.width; ++column) to[column * 4 + 3] = 255;
            }
            now.push_back(std::move(outside));
        }
        if (now == outsidePopups) return;
        outsidePopups = std::move(now);
        // A copy: the owner may stop the capture from inside the callback.
        if (auto pass = onOutsidePopups) pass(std::vector<OutsidePopup>(outsidePopups));
    }

    // Damage is answered at once unless the last read was less than a pacing gap ago. Reads
    // spaced by the stream interval (a frame time) would fall into a fixed rhythm of their own
    // and hold each drawing back by half a frame on average; the pacing gap is a little
    // shorter, so a window drawing at the frame rate is read right after each drawing.
    void scheduleGrab() {
        if (grabScheduled || !running) return;
        grabScheduled = true;
        double gap = std::min(streamInterval, minimumGap);
        double wait = lastGrab ? std::max(0.0, *lastGrab + gap - monotonicSeconds()) : 0.0;
        grabTimer->start(int(std::ceil(wait * 1000)));
    }

    void dropPixmap() {
        if (pixmap && display) XFreePixmap(display, pixmap);
        pixmap = 0;
    }

    // Only a picture the server has attached to is ever made the engine's `image`.
    void releaseImage() {
        if (!image) return;
        XShmDetach(display, &segment);
        XSync(display, False);
        image.reset();
        pixels.reset();
        segment = {};
    }

    // False when no picture can be read now; the capture has failed when it never can.
    bool prepareImage(int width, int height) {
        if (image && image->width == width && image->height == height) return true;
        releaseImage();
        CHandle<XImage, destroyImage> made(
            XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &segment, unsigned(width), unsigned(height)));
        if (!made) return false;
        // Frames are BGRA, four bytes a pixel; a window of another depth keeps its layout for
        // its whole life, so trying again could never help.
        if (made->bits_per_pixel != 32) {
            fail("the window's pixels are " + std::to_string(made->bits_per_pixel) +
                 " bits each; only windows of 32-bit pixels can be captured");
            return false;
        }
        int id = shmget(IPC_PRIVATE, std::size_t(made->bytes_per_line) * std::size_t(made->height), IPC_CREAT | 0600);
        if (id < 0) {
            fail(std::string("no shared memory for the window's picture: ") + std::strerror(errno));
            return false;
        }
        void* mapped = shmat(id, nullptr, 0);
        int mapError = errno;
        // Marked for removal at once: the segment goes away with its last user, even if we crash.
        shmctl(id, IPC_RMID, nullptr);
        if (mapped == reinterpret_cast<void*>(-1)) {
            fail(std::string("the shared memory for the window's picture could not be mapped: ") + std::strerror(mapError));
            return false;
        }
        CHandle<void, shmdt> mapping(mapped);
        segment.shmid = id;
        segment.shmaddr = made->data = static_cast<char*>(mapped);
        segment.readOnly = False;
        XShmAttach(display, &segment);
        if (XErrors::take(display) != Success) {
            segment = {};
            return false;
        }
        image = std::move(made);
        pixels = std::move(mapping);
        return true;
    }

    std::shared_ptr<std::uint8_t[]> buffer(int width, int height) {
        if (poolSize != Size{width, height}) {
            pool.clear();
            poolSize = {width, height};
        }
        // A buffer only the pool holds is free again: nothing downstream still reads it.
        for (auto& kept : pool) {
            if (kept.use_count() == 1) return kept;
        }
        std::shared_ptr<std::uint8_t[]> fresh(new std::uint8_t[std::size_t(width) * height * 4]);
        if (pool.size() < 8) pool.push_back(fresh);
        return fresh;
    }

    void countOther() {
        std::lock_guard guard(lock);
        counts.other += 1;
    }

    void grabNow() {
        grabOnce();
        readEvents();
    }

    void grabOnce() {
        grabScheduled = false;
        if (!running || !display) return;
        lastGrab = monotonicSeconds();
        Size current;
        {
            std::lock_guard guard(lock);
            current = captured;
        }
        if (!viewable) return;
        if (!pixmap) {
            pixmap = XCompositeNameWindowPixmap(display, window);
            if (XErrors::take(display) != Success) {
                pixmap = 0;
                retrySoon();
                return;
            }
        }
        if (!prepareImage(current.width, current.height)) {
            countOther();
            retrySoon();
            return;
        }
        bool read = XShmGetImage(display, pixmap, image.get(), 0, 0, AllPlanes);
        if (XErrors::take(display) != Success || !read) {
            // A pixmap named before a resize the server has already carried out: name it again.
            dropPixmap();
            countOther();
            retrySoon();
            return;
        }
        std::optional<std::pair<int, int>> origin;
        int originX = 0, originY = 0;
        Window child = 0;
        if (!popups.empty() &&
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &originX, &originY, &child)) {
            origin = std::pair{originX, originY};
            composePopups(originX, originY);
        }
        passOutsidePopups(origin);
        if (!running) return;
        decide(monotonicSeconds());
    }

    // A grab that failed (the window changed size or place under us, or the screen did) is
    // tried again shortly: a window that draws nothing new would send no further damage, and
    // its picture would never arrive.
    void retrySoon() {
        if (!running) return;
        grabScheduled = true;
        grabTimer->start(int(std::ceil(streamInterval * 1000)));
    }

    void decide(double displayed) {
        const auto* pixels = reinterpret_cast<const std::uint8_t*>(image->data);
        int width = image->width, height = image->height, stride = image->bytes_per_line;
        if (lastFrame && *lastFrame <= displayed && displayed - *lastFrame < minimumGap) {
            {
                std::lock_guard guard(lock);
                counts.paced += 1;
            }
            // Damage told us once; without a later look the last drawing would never be sent.
            grabScheduled = true;
            grabTimer->start(int(std::ceil((*lastFrame + minimumGap - displayed) * 1000)));
            return;
        }
        std::optional<RowSpan> changed;
        if (newest) changed = changedRows(newest->frame, pixels, width, height, stride);
        if (changed && changed->top == changed->bottom) {
            std::lock_guard guard(lock);
            counts.unchanged += 1;
            return;
        }
        VideoFrame frame;
        frame.width = width;
        frame.height = height;
        frame.bytesPerRow = width * 4;
        frame.pixels = buffer(width, height);
        frame.sequence = nextPictureNumber();
        if (changed) {
            frame.changedSince = newest->frame.sequence;
            frame.changedTop = changed->top;
            frame.changedBottom = changed->bottom;
        }
        for (int y = 0; y < height; ++y) {
            std::memcpy(frame.row(y), pixels + std::size_t(y) * std::size_t(stride), std::size_t(width) * 4);
        }
        lastFrame = displayed;
        double share = grid.changedShare(frame);
        {
            std::lock_guard guard(lock);
            counts.kept += 1;
            if (share >= largeChange) counts.large += 1;
        }
        if (auto deliver = onFrame) {
            deliver(frame, displayed, displayed, false);
            // The owner stopped the capture from inside the callback.
            if (!running) return;
        }
        newest = Newest{frame, displayed};
        if (share >= largeChange || (!refreshPending && !refreshed)) scheduleSharpRefresh();
    }

    void scheduleSharpRefresh() {
        refreshGeneration += 1;
        refreshPending = true;
        refreshed = false;
        std::uint64_t generation = refreshGeneration;
        // Work queued on `context` dies with it, so the engine outlives every such call.
        QTimer::singleShot(int(std::lround(sharpRefreshAfter * 1000)), Qt::PreciseTimer, context, [this, generation] {
            if (refreshGeneration != generation || !newest) return;
            refreshPending = false;
            refreshed = true;
            deliverAgain();
        });
    }

    void deliverAgain() {
        if (!newest || !onFrame) return;
        VideoFrame frame = newest->frame;
        frame.sharpRefresh = true;
        // A copy: a stop inside the callback clears `onFrame` while it runs.
        auto deliver = onFrame;
        deliver(frame, monotonicSeconds(), newest->displayed, true);
    }

    void followWindow() {
        if (!display || !window || !running) return;
        XWindowAttributes attributes{};
        XErrors::take(display);
        Status found = XGetWindowAttributes(display, window, &attributes);
        if (!found || XErrors::take(display) != Success) {
            std::function<void()> report;
            {
                std::lock_guard guard(lock);
                if (!gone) {
                    gone = true;
                    report = onWindowGone;
                }
            }
            // Nothing more will come from a window that is gone.
            viewable = false;
            dropPixmap();
            if (report) report();
            return;
        }
        bool nowViewable = attributes.map_state == IsViewable;
        if (nowViewable != viewable) {
            viewable = nowViewable;
            dropPixmap();
            if (viewable) scheduleGrab();
        }
        if (attributes.width <= 0 || attributes.height <= 0) return;
        {
            std::lock_guard guard(lock);
            if (attributes.width == captured.width && attributes.height == captured.height) return;
            captured = {attributes.width, attributes.height};
            size = captured;
            moves += 1;
        }
        // The next frame counts as a large change, and the old pixmap holds the old size.
        grid.previous.clear();
        dropPixmap();
        scheduleGrab();
    }
};

int WindowCapture::rateFactor() {
    static const int factor = [] {
        bool ok = false;
        int value = QSettings().value("DuvoCaptureRateFactor").toInt(&ok);
        return ok && value > 1 ? value : 1;
    }();
    return factor;
}

WindowCapture::WindowCapture() = default;

WindowCapture::~WindowCapture() { stop(); }

std::shared_ptr<WindowCapture> WindowCapture::make() { return std::shared_ptr<WindowCapture>(new WindowCapture()); }

void WindowCapture::start(std::uint32_t window, int framesPerSecond, bool audio) {
    if (framesPerSecond <= 0) throw Error("the frame rate must be positive");
    auto engine = Engine::make();
    engine->onFrame = onFrame;
    engine->onStop = onStop;
    engine->onWindowGone = onWindowGone;
    engine->onAudio = onAudio;
    engine->onOutsidePopups = onOutsidePopups;
    engine->sharpRefreshAfter = sharpRefreshAfter;
    engine->largeChange = largeChange;
    // Held before the first frame can come, so that a callback that stops the capture finds it.
    {
        std::lock_guard guard(lock_);
        engine_ = engine;
    }
    std::optional<Error> failure;
    engine->sync([&] {
        try {
            engine->open(window, framesPerSecond);
        } catch (const Error& error) {
            failure = error;
            engine->close();
        }
    });
    if (failure) {
        std::lock_guard guard(lock_);
        if (engine_ == engine) engine_.reset();
        throw *failure;
    }

    if (audio) {
        std::optional<std::int32_t> pid = WindowSound::processOf(window);
        // The sound ends before the engine does (stop takes it down first).
        std::unique_ptr<WindowSound> sound = WindowSound::startWithRetries(pid, onAudio);
        std::lock_guard guard(engine->lock);
        // A capture stopped meanwhile (from a callback, or by an error) gets no sound.
        if (!engine->stopped) {
            engine->audio = sound != nullptr;
            engine->sound = std::move(sound);
        }
    }
}

void WindowCapture::stop() {
    // Called from a callback, this is the capture thread: the engine's deleter ends it elsewhere.
    std::shared_ptr<Engine> engine;
    {
        std::lock_guard guard(lock_);
        engine = std::move(engine_);
    }
    if (!engine) return;
    std::unique_ptr<WindowSound> sound;
    {
        std::lock_guard guard(engine->lock);
        engine->stopped = true;
        sound = std::move(engine->sound);
    }
    sound.reset();
    engine->sync([&] { engine->close(); });
    // Keep the figures readable after the stop.
    std::lock_guard guard(lock_);
    std::lock_guard inner(engine->lock);
    stoppedCounts_ = engine->counts;
    stoppedSize_ = engine->size;
    stoppedMoves_ = engine->moves;
}

void WindowCapture::resend() {
    std::shared_ptr<Engine> engine;
    {
        std::lock_guard guard(lock_);
        engine = engine_;
    }
    if (!engine) return;
    Engine* target = engine.get();
    engine->async([target] { target->deliverAgain(); });
}

WindowCapture::Size WindowCapture::size() const {
    std::lock_guard guard(lock_);
    if (!engine_) return stoppedSize_;
    std::lock_guard inner(engine_->lock);
    return engine_->size;
}

WindowCapture::Counts WindowCapture::counts() const {
    std::lock_guard guard(lock_);
    if (!engine_) return stoppedCounts_;
    std::lock_guard inner(engine_->lock);
    return engine_->counts;
}

int WindowCapture::moves() const {
    std::lock_guard guard(lock_);
    if (!engine_) return stoppedMoves_;
    std::lock_guard inner(engine_->lock);
    return engine_->moves;
}

bool WindowCapture::audio() const {
    std::lock_guard guard(lock_);
    if (!engine_) return false;
    std::lock_guard inner(engine_->lock);
    return engine_->audio;
}

}  // namespace duvo

/*
 * Runs the viewer's side of one remote window from its opening to its teardown. Frames go from the
 * transport through the meter to the sink, and the first one presented makes the window live,
 * which starts the once-a-second statistics and asks for the menus. Callbacks that reach the
 * session do so mostly through weak pointers, so a late one finds it gone and does nothing. The
 * media ends in one place that sets a flag, which the timers and statistics passes check before
 * going on. A window to be reused must be handed in before the session starts.
 */
#include "App/Viewer/ViewerSession.h"

#include "App/Shell/ViewEngine.h"
#include "App/Viewer/Once.h"
#include "App/Viewer/SelfCheckHooks.h"
#include "App/Viewer/SelfChecks/AudioCheck.h"
#include "App/Viewer/SelfChecks/ScrollCheck.h"
#include "App/Viewer/ViewerMenus.h"
#include "App/Viewer/ViewerWindow.h"
#include "DuvoKit/SelfCheck/Figures.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/SelfCheck/FixtureProbe.h"
#include "DuvoPlatform/SelfCheck/NetLog.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/HandOff.h"
#include "DuvoPlatform/Support/SerialQueue.h"
#include "DuvoPlatform/Video/FrameSink.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QMetaObject>
#include <QSettings>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace duvo {

namespace {

// Work for the main thread from the frames queue or the decoding thread.
void onMain(std::function<void()> work) {
    // Without an application object the work is dropped, so nothing may rely on it running once
    // the application is gone.
    auto* application = QCoreApplication::instance();
    if (!application) return;
    postTo(application, std::move(work));
}

// A window is a QObject: it goes with the event loop's next turn, never inside a call of its own.
std::shared_ptr<ViewerWindow> owned(ViewerWindow* window) {
    return std::shared_ptr<ViewerWindow>(window, [](ViewerWindow* gone) { gone->deleteLater(); });
}

}  // namespace

// The constructor is private, so make_shared cannot reach it. The session must be held by a
// shared_ptr all the same, because start and the timers take weak pointers from it.
std::shared_ptr<ViewerSession> ViewerSession::make(Parts parts) {
    return std::shared_ptr<ViewerSession>(new ViewerSession(std::move(parts)));
}

// Members are initialised in the order of their declaration, so id_ is already set when shortID()
// reads it for figures_.
ViewerSession::ViewerSession(Parts parts)
    : id_(parts.id), window_(std::move(parts.window)), transport_(std::move(parts.transport)),
      player_(std::move(parts.player)), meter_(std::move(parts.meter)), sink_(std::move(parts.sink)),
      host_(std::move(parts.host)), accent_(parts.accent),
      clockBox_(parts.clockBox ? std::move(parts.clockBox) : std::make_shared<ClockBox>()),
      clock_(std::move(parts.clock)), statistics_(std::move(parts.statistics)), audio_(std::move(parts.audio)),
      figures_(shortID()),
      diagnostics_(std::make_unique<DiagnosticsModel>()) {
    if (!meter_) meter_ = std::make_shared<FrameMeter>(window_, clockBox_);
    if (!statistics_) {
        // Holds the transport and not the session: the function is called on the statistics
        // worker, where a read may still be running when the session goes.
        statistics_ = [transport = transport_] { return transport ? transport->statistics() : MediaStatistics(); };
    }
}

// Defined here because the unique_ptr members need the full types of QQuickWindow and
// NetLog::Task, which the header only declares.
ViewerSession::~ViewerSession() = default;

std::string ViewerSession::shortID() const {
    std::string prefix = id_.text().substr(0, 8);
    // The cast to unsigned char matters because tolower is undefined for negative values. An id
    // beginning 3F2A91C0 gives 3f2a91c0.
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return prefix;
}

void ViewerSession::log(const std::string& text) const {
    EventLog::write("viewer", "session " + shortID() + ": " + text);
}

void ViewerSession::reuse(std::shared_ptr<ViewerWindow> window, std::shared_ptr<FrameSink> sink) {
    // Replaces the opener's sink and is kept here too, so that start finds a sink and does not
    // take the path that ends the session at once.
    sink_ = sink;
    reused_ = HandOver{std::move(window), std::move(sink)};
}

// Needs a transport and a session already held by a shared_ptr. Callbacks are set before the parts
// that fire them are put to use, so keep the order when adding a step.
void ViewerSession::start() {
    std::weak_ptr<ViewerSession> weak = weak_from_this();
    transport_->setLogName("session " + shortID());
    transport_->onCandidate = [weak](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
        if (auto session = weak.lock()) session->send(Signal::Candidate{session->id_, sdp, mid, line});
    };
    transport_->onEnded = [weak](const std::string& reason) {
        auto session = weak.lock();
        if (!session) return;
        // When onMediaEnded is set it takes the report alone; onEnded is not called as well, so
        // the opener hears of one end once.
        if (session->onMediaEnded) {
            session->onMediaEnded(reason);
        } else if (session->onEnded) {
            session->onEnded(reason);
        }
    };

    // The media's network figures ten times a second, into the session's net log: for the
    // fixture's windows, which the self-checks measure, and no others.
    if (window_.bundleID == FrameMeter::fixtureBundleID) {
        std::vector<std::string> keys(MediaStatistics::viewerCounters.begin(), MediaStatistics::viewerCounters.end());
        // The task reads through its own hold on the transport, and runs until endMedia resets it.
        netTask_ = NetLog::start("net-viewer", id_, std::move(keys),
                                 [transport = transport_] { return transport->statistics().counters; });
    }

    if (!sink_) {
        // Streaming on with nowhere to show the picture would keep the host capturing for
        // nobody: the session ends at once, so its owner tells the host to close.
        transport_->onFrame = [meter = meter_](const YuvFrame& frame) { meter->frame(frame); };
        log(noSinkReason);
        onMain([weak] {
            auto session = weak.lock();
            // Checked when the work runs and not when it is posted: the session may have been
            // stopped in between, and must not then report a second end.
            if (session && !session->mediaEnded_ && session->onEnded) session->onEnded(noSinkReason);
        });
        // From here the session has no window and no started sound, which is why the other methods
        // test viewerWindow_ and soundStarted_ before using them.
        return;
    }

    bool isNew = !reused_;
    if (reused_) {
        viewerWindow_ = reused_->window;
        reused_.reset();
        tookOver_ = true;
        // The window still carries the callbacks of the session that had it. This one and those
        // set below replace them, or its input and its closing would go to the wrong session.
        viewerWindow_->onClose = [weak] {
            if (auto session = weak.lock()) session->windowClosed();
        };
        log("reopening “" + viewerWindow_->title().toStdString() + "” in the window it had");
    } else {
        viewerWindow_ = owned(new ViewerWindow(window_, host_, accent_, sink_, [weak] {
            if (auto session = weak.lock()) session->windowClosed();
        }, clock_));
    }
    ViewerWindow& window = *viewerWindow_;
    window.sendInput = [weak](const std::vector<InputEvent>& events) {
        if (auto session = weak.lock()) session->send(Signal::Input{session->id_, events});
    };
    window.onResizeRequest = [weak](FrameSink::Size size, std::int64_t number) {
        if (auto session = weak.lock()) session->send(Signal::Resize{session->id_, size.width, size.height, number});
    };
    // A window taken over is neither centred nor shown again, so it stays where the person put it.
    // A new one gets its position before it is shown.
    if (isNew) {
        if (centreOn) window.centreOn(*centreOn);
        window.show();
    }
    // The window was given the sink, so a strong pointer back from the sink could keep both alive
    // for good.
    std::weak_ptr<ViewerWindow> weakWindow = viewerWindow_;
    sink_->onResize = [weakWindow](FrameSink::Size size) {
        if (auto shown = weakWindow.lock()) shown->resize(size);
    };
    window.onKey = [weak](bool key) {
        if (auto session = weak.lock()) session->keyChanged(key);
    };
    window.onTryAgain = [weak] {
        auto session = weak.lock();
        if (session && session->onTryAgain) session->onTryAgain();
    };
    window.onOffline = [weak] {
        auto session = weak.lock();
        if (session && session->onOffline) session->onOffline();
    };
    window.onShowWindows = [weak] {
        auto session = weak.lock();
        if (session && session->onShowWindows) session->onShowWindows(session->window_.app);
    };
    // The window may have become key before onKey was set, as one taken over can be, and no change
    // would then be reported. Asking once here covers that.
    if (window.isKey()) keyChanged(true);

    if (player_) {
        transport_->onSound = [player = player_](const Bytes& packet) { player->push(packet); };
        // Sound that fails to start does not end the session. soundStarted_ stays false, so stop
        // leaves the player alone and the statistics ask it for no figures.
        try {
            player_->start();
            soundStarted_ = true;
        } catch (const std::exception& error) {
            log(std::string("no sound output: ") + error.what());
        }
        startAudioCheck();
    } else {
        log("no sound output: there is no sound player");
    }

    // The first presented frame makes the window live, after the hold when one is set; the
    // hold counts from here.
    auto once = std::make_shared<Once>();
    double hold = QSettings().value(QStringLiteral("DuvoHoldOpening")).toDouble();
    // A missing setting reads as 0, but a text such as "inf" or "nan" is a valid double to Qt, and
    // an infinite delay would be more than llround can represent.
    if (!std::isfinite(hold)) hold = 0;
    double startedAt = clock_.now();
    // The clock's functions are copied, so the callback below can compute its delay without
    // touching the session.
    auto now = clock_.now;
    auto after = clock_.after;
    sink_->onPresented = [meter = meter_, once, hold, startedAt, now, after, weak] {
        meter->presented();
        if (!once->first()) return;
        onMain([hold, startedAt, now, after, weak] {
            // With a hold of 3 s and a first picture 1.2 s after the start, 1.8 s remain and the
            // timer gets 1800 ms. With no hold the difference is negative, is raised to 0, and the
            // window goes live at once.
            double delay = std::max(0.0, hold - (now() - startedAt));
            auto goLive = [weak] {
                if (auto session = weak.lock()) session->goLive();
            };
            if (delay > 0) {
                after(std::chrono::milliseconds(std::llround(delay * 1000)), goLive);
            } else {
                goLive();
            }
        });
    };
    // These callbacks are stored in the sink itself or in the transport. A strong pointer in the
    // sink's own callback would be a cycle that keeps it from being freed.
    std::weak_ptr<FrameSink> weakSink = sink_;
    const bool fixture = meter_->isFixture();
    // The local buttons stay in the band above the picture: a Linux picture carries no title
    // capsule of its own to put them on, so none is searched for.
    sink_->onShown = [weakSink, fixture, meter = meter_, pointWidth = window_.width](const YuvFrame& picture) {
        // The fixture's counters as they show on the window's layer, for the self-checks.
        if (fixture) {
            auto sink = weakSink.lock();
            const double scale = FrameSink::scaleFor(picture.width, pointWidth);
            const VideoFrame shown = sink ? sink->bgra(picture) : VideoFrame();
            // The probe gets the height divided by the scale: at a scale of 2, a shown picture 800
            // pixels high goes in as 400.
            if (auto words = FixtureProbe::shownCounters(shown, shown.height / scale)) {
                meter->shown({words->pointer, words->keys, words->scroll});
            }
            if (!shown.isEmpty()) ScrollCheck::record(shown);
        }
    };
    // Connected last, so the first frame finds the sink's callbacks in place. The meter sees each
    // frame before the sink does, so its arrival is counted before it can be presented.
    transport_->onFrame = [meter = meter_, weakSink](const YuvFrame& frame) {
        meter->frame(frame);
        if (auto sink = weakSink.lock()) sink->submit(frame);
    };
}

void ViewerSession::goLive() {
    // Set before anything else here, since answersAgain leaves a window that was taken over alone
    // until this is true.
    pictured_ = true;
    if (viewerWindow_) viewerWindow_->live();
    // Figures mean something once pictures arrive; the pass runs from then until the media ends.
    if (!statisticsRunning_) {
        // Each pass arranges the next one, so a second start would leave two chains running side
        // by side.
        statisticsRunning_ = true;
        statisticsLater();
    }
    // Asked for whether or not the window is key. received stores the answer, and keyChanged can
    // then show it at once.
    send(Signal::Menus{id_});
    if (viewerWindow_) SelfCheckHooks::shared().wentLive(SelfCheckHooks::arguments(), shared_from_this(), *viewerWindow_);
}

void ViewerSession::windowClosed() {
    // A close that follows endMedia, as in stop, finds mediaEnded_ set and reports no second end.
    // onWindowClosed is called either way.
    if (!mediaEnded_ && onEnded) onEnded("closed on the viewer");
    if (onWindowClosed) onWindowClosed();
}

// The answer is made without waiting for webrtcbin; the candidates found meanwhile follow it.
void ViewerSession::answer(const std::string& offer) {
    std::weak_ptr<ViewerSession> weak = shared_from_this();
    // The result may come after the session has gone, hence the weak pointer. A missing sdp means
    // failure, and the failure text becomes part of the reason the session ends with.
    transport_->answer(offer, [weak](std::optional<std::string> sdp, const std::string& failure) {
        auto self = weak.lock();
        if (!self) return;
        if (!sdp) {
            if (self->onEnded) self->onEnded("the offer was refused: " + failure);
            return;
        }
        self->send(Signal::Answer{self->id_, *sdp});
    });
}

void ViewerSession::endMedia(const std::string& reason) {
    if (mediaEnded_) return;
    // Set before anything is closed, so a call that comes back here while the transport closes
    // returns at once, and the first reason is the one logged.
    mediaEnded_ = true;
    // The sound check measures this media: its results are written when the media ends, however
    // it ends (a quit ends the connection, not the window).
    if (const auto check = std::exchange(audioCheck_, nullptr)) {
        // The player lets go of the check before its results are written. The exchange above has
        // already emptied the member, so setMuted no longer reaches it.
        if (player_) player_->onPlayed(nullptr);
        check->finish(window_.bundleID);
    }
    // Reset before the transport closes, because the task reads the transport's counters ten times
    // a second.
    netTask_.reset();
    transport_->close();
    if (sink_) sink_->stop();
    EventLog::write("viewer", "session " + shortID() + " ended: " + reason);
    // Uses the last statistics recorded, so media that ends before the first pass is summed up
    // with default figures there.
    EventLog::write("viewer", "summary " + meter_->summary(id_, last, sink_.get()));
}

// Can follow an earlier endMedia, as it does after refused: the media part then does nothing,
// while the menus, the sound and the window still go. A repeated call finds soundStarted_ false
// and no window.
void ViewerSession::stop(const std::string& reason) {
    ViewerMenus::shared().hide(id_);
    if (player_ && soundStarted_) player_->stop();
    soundStarted_ = false;
    endMedia(reason);
    if (viewerWindow_) {
        viewerWindow_->close();
        viewerWindow_.reset();
    }
}

// Only the media ends here. The sound output, the menus and the window wait for stop, which the
// timer calls after noticeTime. Without a window there is no notice to read, and no timer is set.
void ViewerSession::refused(const std::string& reason) {
    endMedia(reason);
    if (!viewerWindow_) return;
    log("its window says: " + reason);
    viewerWindow_->notice(reason);
    // Nothing else holds the session now: the timer keeps it, and its window, until then.
    clock_.after(ViewerWindow::noticeTime, [self = shared_from_this(), reason] { self->stop(reason); });
}

std::optional<ViewerSession::HandOver> ViewerSession::handOver() {
    if (!restorable || !viewerWindow_ || !sink_) return std::nullopt;
    // Moving the window out leaves viewerWindow_ empty, so a later stop ends this session without
    // closing the window its successor shows. Clearing restorable makes a second call return none.
    HandOver pair{std::move(viewerWindow_), sink_};
    viewerWindow_.reset();
    restorable = false;
    return pair;
}

void ViewerSession::revoked() {
    // From here handOver returns none, so no later session can take over a window the host has
    // stopped sharing.
    restorable = false;
    log(host_ + " no longer shares with this Mac; its window closes");
    if (viewerWindow_) viewerWindow_->closedOnHost(true, true);
}

void ViewerSession::answersAgain() {
    if (!viewerWindow_ || (tookOver_ && !pictured_)) return;
    viewerWindow_->answersAgain();
}

void ViewerSession::notice(const std::string& text) {
    log(text);
    if (viewerWindow_) viewerWindow_->notice(text);
}

void ViewerSession::received(const std::string& app, const std::vector<MenuEntry>& menus) {
    // An empty list leaves the last menu bar in place, both here and in ViewerMenus.
    if (menus.empty()) return;
    // Only the first bar is logged, as "File, Edit" for two menus with those titles. Bars are
    // asked for again and again, and each would repeat the line.
    if (!menuBar_) {
        std::string titles;
        for (const auto& entry : menus) titles += (titles.empty() ? "" : ", ") + entry.title;
        log(app + "’s menus: " + titles);
    }
    // Kept so that keyChanged can pass the bar along whenever this window becomes key again.
    menuBar_ = std::make_pair(app, menus);
    ViewerMenus::shared().update(id_, menuApp(), ViewerMenus::Bar{app, menus});
    if (onMenuBar) onMenuBar(menus.size());
}

ViewerMenus::App ViewerSession::menuApp() const { return {host_, window_.bundleID, accent_}; }

ViewerMenus::Owner ViewerSession::menuOwner() {
    // ViewerMenus is shared by the whole process and can keep this owner, so each callback holds
    // the session weakly. Once it is gone, picks are dropped, muted answers false and the status
    // is blank.
    std::weak_ptr<ViewerSession> weak = weak_from_this();
    ViewerMenus::Owner owner;
    owner.id = id_;
    owner.request = [weak] {
        if (auto session = weak.lock()) session->send(Signal::Menus{session->id_});
    };
    owner.pick = [weak](const std::vector<std::int64_t>& path, const std::string& title) {
        auto session = weak.lock();
        if (!session) return;
        if (session->onMenuPick) session->onMenuPick(title);
        session->send(Signal::PickMenu{session->id_, path, title});
    };
    owner.muted = [weak] {
        auto session = weak.lock();
        return session && session->muted_;
    };
    owner.setMuted = [weak](bool muted) {
        if (auto session = weak.lock()) session->setMuted(muted);
    };
    owner.status = [weak] {
        auto session = weak.lock();
        if (!session) return ViewerMenus::Status{};
        const auto& samples = session->diagnostics_->history().samples;
        // The newest sample supplies both figures. Before the first pass there is none, and
        // statusTitle then gives the host's name alone.
        const auto latency = samples.empty() ? std::nullopt : samples.back().latency;
        const auto roundTrip = samples.empty() ? std::nullopt : samples.back().roundTrip;
        return ViewerMenus::Status{session->statusTitle(latency, roundTrip), ViewerWindow::colour(session->accent_),
                                   session->viewOnly};
    };
    owner.diagnostics = [weak] {
        if (auto session = weak.lock()) session->showDiagnostics();
    };
    owner.audio = audio_;
    return owner;
}

void ViewerSession::keyChanged(bool key) {
    if (!key) {
        ViewerMenus::shared().resigned(id_);
        return;
    }
    if (onFront) onFront();
    // Becoming key always asks for the menus (the owner's request), even when some are cached.
    std::optional<ViewerMenus::Bar> bar;
    // Stays empty until received has stored a bar.
    if (menuBar_) bar = ViewerMenus::Bar{menuBar_->first, menuBar_->second};
    ViewerMenus::shared().show(menuOwner(), menuApp(), bar);
}

void ViewerSession::accepted(double width, double height, std::int64_t number, double maxWidth, double maxHeight) {
    if (viewerWindow_) viewerWindow_->accepted({width, height}, number, {maxWidth, maxHeight});
}

void ViewerSession::setMuted(bool muted) {
    muted_ = muted;
    // Muting sets the volume to 0 and leaves the player running, so its buffer figures and the
    // sound check carry on.
    if (player_) player_->setVolume(muted ? 0 : 1);
    if (muted && audioCheck_) audioCheck_->muted();
    log(std::string("sound ") + (muted ? "muted" : "on"));
}

// "--audio-check" measures what this window's player renders; with "--audio-mute-after" and
// seconds the window mutes itself that long after its start and sounds again 2 s later.
void ViewerSession::startAudioCheck() {
    const auto arguments = SelfCheckHooks::arguments();
    const auto option = [&](std::string_view name) { return std::find(arguments.begin(), arguments.end(), name); };
    if (option("--audio-check") == arguments.end()) return;
    audioCheck_ = AudioCheck::make(id_, clockBox_);
    // The callback runs on the sound thread and keeps its own hold on the check, so endMedia can
    // empty audioCheck_ without freeing it under a buffer being measured.
    player_->onPlayed([check = audioCheck_](const float* samples, std::size_t frames, double time, float gain) {
        check->played(samples, frames, time, gain);
    });
    const auto muteAfter = option("--audio-mute-after");
    // The option given last, with no value after it, is ignored.
    if (muteAfter == arguments.end() || std::next(muteAfter) == arguments.end()) return;
    const double seconds = std::atof(std::next(muteAfter)->c_str());
    // Written this way round to turn down NaN as well as negative values. A value of 5 mutes at 5
    // s and sounds again at 7 s; text that is no number reads as 0 and mutes at once.
    if (!(seconds >= 0)) return;
    std::weak_ptr<ViewerSession> weak = weak_from_this();
    clock_.after(std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)), [weak, after = clock_.after] {
        auto session = weak.lock();
        if (!session || session->mediaEnded_) return;
        session->setMuted(true);
        after(std::chrono::seconds(2), [weak] {
            if (auto again = weak.lock(); again && !again->mediaEnded_) again->setMuted(false);
        });
    });
}

void ViewerSession::statisticsLater() {
    std::weak_ptr<ViewerSession> weak = weak_from_this();
    // A single timer and not a repeating one: if a read takes 40 ms, the next begins about 1.04 s
    // after it began. Once the media has ended, the chain stops here.
    clock_.after(std::chrono::seconds(1), [weak] {
        auto session = weak.lock();
        if (!session || session->mediaEnded_) return;
        session->readStatistics();
    });
}

// webrtcbin answers a statistics request when its own thread gets to it, which on a busy
// machine took tens of milliseconds: the reading waits on the worker, and the next pass is
// timed from the recording, so passes never pile up behind a slow answer.
void ViewerSession::readStatistics() {
    if (!statisticsQueue_) statisticsQueue_ = std::make_shared<SerialQueue>("com.fenwarik.duvo.statistics");
    std::weak_ptr<ViewerSession> weak = weak_from_this();
    // The worker gets copies of the reader and the queue and touches no member of the session,
    // which belongs to the main thread.
    statisticsQueue_->async([weak, read = statistics_, queue = statisticsQueue_]() mutable {
        MediaStatistics stats = read();
        onMain([weak, stats = std::move(stats)] {
            auto session = weak.lock();
            // Checked again because the media may have ended during the read. Recording then would
            // add figures after the summary and arrange another pass.
            if (!session || session->mediaEnded_) return;
            session->logStatistics(stats);
            session->statisticsLater();
        });
        // The last hold on the queue may be this one: let go of it here, on its own thread.
        queue.reset();
    });
}

void ViewerSession::logStatistics(const MediaStatistics& stats) {
    last = stats;
    const auto latency = meter_->recentLatency();
    const auto rates = meter_->recentFramesPerSecond();
    diagnostics_->setApp(window_.app + " \u2014 " + window_.title);
    diagnostics_->setHost(host_);
    diagnostics_->setCodec(SessionStatistics::codec(stats));
    diagnostics_->setResolution(SessionStatistics::resolution(stats));
    const std::optional<SessionStatistics::Sound> sound =
        player_ && soundStarted_ ? player_->figures() : std::nullopt;
    const auto sample = figures_.sample(stats, rates, latency ? std::optional<double>(latency->p50) : std::nullopt, hostPart,
                                        clock_.now(), sound ? std::optional<double>(sound->depth) : std::nullopt);
    // The sample must be in the history before refreshStatus runs, because the owner's status
    // callback takes its figures from the newest sample there.
    diagnostics_->modifyHistory([&](DiagnosticsHistory& history) { history.add(sample); });
    ViewerMenus::shared().refreshStatus(id_);
    log(SessionStatistics::line(rates, stats, latency, sound));
}

void ViewerSession::showDiagnostics() {
    if (!diagnosticsPanel_) {
        diagnosticsPanel_ = ViewEngine::window(QStringLiteral("qrc:/duvo/app/DiagnosticsView.qml"),
                                               {{QStringLiteral("model"), QVariant::fromValue<QObject*>(diagnostics_.get())}});
        // The member stays null when the view cannot be made, so the next request tries again.
        if (!diagnosticsPanel_) return;
        diagnosticsPanel_->setFlags(Qt::Tool);
        diagnosticsPanel_->setTitle(QStringLiteral("Diagnostics"));
        // A panel of a fixed size: the view no longer sizes its window as its figures change.
        if (auto* view = ViewEngine::view(*diagnosticsPanel_)) {
            QObject::disconnect(view, nullptr, diagnosticsPanel_.get(), nullptr);
            view->setSize(QSizeF(320, 520));
        }
        diagnosticsPanel_->resize(320, 520);
        if (viewerWindow_) {
            const QRect frame = viewerWindow_->window().frameGeometry();
            // QRect::right() is one less than the true edge, hence the 1; the 12 is the gap. A
            // window at 100 and 800 wide has right() 899, which puts the panel at 912.
            diagnosticsPanel_->setPosition(frame.right() + 1 + 12, frame.top());
        }
    }
    // Shown in front without taking the keyboard from the remote window.
    diagnosticsPanel_->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    diagnosticsPanel_->show();
    diagnosticsPanel_->raise();
    log("Diagnostics shown");
}

std::string ViewerSession::statusTitle(std::optional<double> latency, std::optional<double> roundTrip) const {
    // Latency wins: given a latency of 24 and a round trip of 60, the title carries only the 24.
    if (latency) return host_ + " · " + Figures::milliseconds(latency);
    if (roundTrip) return host_ + " · round trip " + Figures::milliseconds(roundTrip);
    return host_;
}

}  // namespace duvo

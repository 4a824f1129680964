/*
 * Runs the host side of one shared window: captured frames and sound go into a media transport,
 * the viewer's input and menu picks go to the window's application, and a line of figures is
 * logged about once a second. A start wires the callbacks first, then starts the capture and makes
 * the offer, on the calling thread or a worker, and then begins the statistics. Callbacks that
 * reach the session hold it weakly and give up once it has stopped. The frame, sound and encoder
 * callbacks hold shared parts such as the ages and the sound flag instead of the session.
 */
#include "App/Session/HostSession.h"

#include "App/Input/DuvoWindows.h"
#include "App/Stage/HostFocus.h"

#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Pairing/Permissions.h"
#include "DuvoKit/Protocol/DuvoProtocol.h"
#include "DuvoKit/Protocol/SessionEnd.h"
#include "DuvoKit/SelfCheck/LatencyBarcode.h"
#include "DuvoKit/Sound/SoundSender.h"
#include "DuvoPlatform/SelfCheck/FixtureProbe.h"
#include "DuvoPlatform/SelfCheck/FrameLog.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/HandOff.h"
#include "DuvoPlatform/Support/HomePaths.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "DuvoPlatform/Support/Preferences.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QThreadPool>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <chrono>
#include <cstdio>
#include <span>
#include <utility>

namespace duvo {

namespace {

using namespace std::chrono_literals;

std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The value is turned into a double whatever its type, so the format must be a floating-point one.
template <class T>
std::string orDash(const std::optional<T>& value, const char* format) {
    return value ? printed(format, double(*value)) : "-";
}

double wallMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The popups reaching outside the window as PNG pictures, as many as fit in one message: one
// over the protocol's limit would end the viewer's link, and a popup that large is rare.
std::vector<PopupPicture> popupPictures(const std::vector<WindowCapture::OutsidePopup>& popups) {
    // The total grows by each picture's Base64 size plus 100 bytes for what goes around it: a PNG
    // of 300,000 bytes counts as 400,100.
    std::vector<PopupPicture> pictures;
    std::size_t bytes = 0;
    for (const auto& popup : popups) {
        // QImage wraps these pixels without copying them, so the popup must outlive it. Rows are
        // taken as four bytes a pixel with no padding between them.
        const QImage image(popup.pixels.data(), popup.width, popup.height, popup.width * 4,
                           QImage::Format_ARGB32_Premultiplied);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) continue;
        // Base64 makes four bytes of three.
        bytes += std::size_t(png.size()) * 4 / 3 + 100;
        // The total already includes this picture, so the first one that would pass the limit ends
        // the list, and later ones are left out even if they are smaller. The 1000 bytes leave
        // room for the rest of the message.
        if (bytes + 1000 > DuvoProtocol::maximumMessageBytes) break;
        pictures.push_back(PopupPicture{double(popup.x), double(popup.y), double(popup.width), double(popup.height),
                                        Bytes(png.begin(), png.end())});
    }
    return pictures;
}

// The X injector with its own connection; none without an X server that takes XTest input.
std::unique_ptr<HostInput> defaultInput(std::uint32_t window, std::int32_t pid, std::function<bool(std::uint32_t)> focus) {
    // A null result is passed on to prepare(), and the session then runs without an injector;
    // every use of `input` has to allow for that.
    auto backend = InputBackend::x();
    if (!backend) return nullptr;
    auto input = std::make_unique<HostInput>(window, pid, std::move(backend), std::move(focus), monotonicSeconds);
    input->ownWindows = {DuvoWindows::stepAside, DuvoWindows::holdFocus};
    return input;
}

std::string pathText(const std::vector<std::int64_t>& path) {
    std::string text = "[";
    for (std::size_t i = 0; i < path.size(); ++i) text += (i ? ", " : "") + std::to_string(path[i]);
    return text + "]";
}

// Clears a flag however the scope is left.
struct Raised {
    bool& flag;
    explicit Raised(bool& raised) : flag(raised) { flag = true; }
    ~Raised() { flag = false; }
};

}  // namespace

std::shared_ptr<HostSession> HostSession::make(Uuid id, WindowInfo window, LinkBudget budget) {
    return make(id, std::move(window), budget, Services());
}

std::shared_ptr<HostSession> HostSession::make(Uuid id, WindowInfo window, LinkBudget budget, Services services) {
    // weak_from_this() gives a usable pointer only once a shared_ptr owns the session, and both
    // starts depend on it, so a session is made here and not on the stack.
    return std::shared_ptr<HostSession>(new HostSession(id, std::move(window), budget, std::move(services)));
}

// Members are initialised in the order the class declares them, not in the order of this list.
// Whatever is built from `services` must therefore be declared before services_, which moves it
// away, and started_ after services_, whose clock it reads. The encoder counters are taken as a
// baseline: 120 drops here and 125 at the end make 5 in the summary.
HostSession::HostSession(Uuid id, WindowInfo window, LinkBudget budget, Services services)
    : id(id),
      window(std::move(window)),
      budget(budget),
      transport(services.transport(budget, audioOn())),
      capture(services.capture()),
      captureAges(std::make_shared<Ages>(services.clock.now)),
      displayAges(std::make_shared<Ages>(services.clock.now)),
      deliveryAges(std::make_shared<Ages>(services.clock.now)),
      encodedAges(std::make_shared<Ages>(services.clock.now)),
      services_(std::move(services)),
      started_(services_.clock.now()),
      countsAtStart_(EncoderCounters::snapshot()),
      lastCounts_(countsAtStart_) {}

// A session dropped without stop() must still take its hook out of the encoder counters. After a
// stop hookedSource_ is 0 and nothing is left to do.
HostSession::~HostSession() {
    netTask_.reset();
    if (hookedSource_ != 0) EncoderCounters::setOnFrame(hookedSource_, nullptr);
}

// Sound is on unless the preference turns it off. It is read afresh at each call and not kept with
// the session.
bool HostSession::audioOn() { return Preferences::boolean("DuvoAudio").value_or(true); }

std::string HostSession::tag() const {
    std::string text = id.text().substr(0, 8);
    // tolower is undefined for negative values, which a plain char can have, hence the cast.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void HostSession::log(std::string_view text) const { EventLog::write("host", "session " + tag() + std::string(text)); }

void HostSession::logInput(std::string_view text) const {
    EventLog::write("input", "session " + tag() + std::string(text));
}

// Needs an injector. With `always` false it is silent when nothing is held and reports held keys
// neutrally, as is normal before a release; with `always` true it writes a line either way and
// calls what is left STUCK.
void HostSession::logStuck(const char* when, bool always) {
    const auto stuck = input->stuck();
    if (stuck.keys.empty() && stuck.flags == 0) {
        if (always) logInput(std::string(": ") + when + "nothing held");
        return;
    }
    std::string keys = "[";
    for (std::size_t i = 0; i < stuck.keys.size(); ++i) keys += (i ? ", " : "") + std::to_string(stuck.keys[i]);
    keys += "]";
    char flags[32];
    std::snprintf(flags, sizeof flags, "%" PRIx64, stuck.flags);
    logInput(std::string(": ") + when + (always ? "STUCK keys " : "keys ") + keys + ", modifiers 0x" + flags);
}

bool HostSession::accessibilityOn() {
    // XTest is there or not for the life of the X server: asked once.
    static const bool xtest = InputBackend::x() != nullptr;
    // Without XTest the menus are not even asked about. Their answer is not kept, unlike the one
    // above, so it may change from call to call.
    if (!xtest) return false;
    return HostMenus::available();
}

// Events pass the accessibility check, then the viewer's permissions, then the rate allowance.
// View-only events are taken out first and so use up none of the allowance. Of 10 events with 4
// permitted and 3 admitted, 6 are counted as view only, 1 as dropped, and 3 reach the injector.
void HostSession::receive(const std::vector<InputEvent>& events) {
    if (!services_.accessibility()) {
        // The viewer is told once a session; later input is refused in silence.
        if (!inputRefusedSaid_) {
            inputRefusedSaid_ = true;
            send(Signal::Notice{id, noAccessibilityNotice});
            logInput(": input refused, no Accessibility");
        }
        return;
    }
    auto passing = Permissions{allowsControl()}.allowed(events);
    if (passing.size() < events.size()) saidViewOnly(std::int64_t(events.size() - passing.size()), "input");
    if (passing.empty()) return;
    const double now = services_.clock.now();
    const std::size_t allowed = allowance_.admit(passing, now);
    if (allowed < passing.size()) {
        inputDropped += std::int64_t(passing.size() - allowed);
        // The allowance is a count from the front, so the newest events are cut and those kept
        // stay in order.
        passing.erase(passing.begin() + std::ptrdiff_t(allowed), passing.end());
        // At most one line a second, however much is dropped. A clock reading below the last one
        // also lets a line through, so a clock set back cannot silence the log until it catches
        // up.
        if (!droppedSaid_ || now - *droppedSaid_ >= 1.0 || now < *droppedSaid_) {
            droppedSaid_ = now;
            logInput(": input over " + std::to_string(InputAllowance::perMessage) + " events a message or " +
                     std::to_string(InputAllowance::perSecond) + " a second dropped (" + std::to_string(inputDropped) +
                     " so far)");
        }
        if (passing.empty()) return;
    }
    // Events that are not actions leave the time of the last action alone. The time is moved even
    // when there is no injector to handle them.
    if (std::any_of(passing.begin(), passing.end(), [](const InputEvent& e) { return e.isAction(); })) {
        lastAction = services_.clock.now();
    }
    if (input) input->handle(passing);
}

void HostSession::releaseInput() {
    if (input) input->releaseAll();
}

void HostSession::setLocked(bool locked) {
    // Kept here as well because the injector may not exist yet: prepare() hands it this value when
    // it makes one.
    locked_ = locked;
    if (input) input->setLocked(locked);
}

// The count covers input and menu picks together. A refused pick is logged each time, but input
// only when nothing was refused before it, so a moving pointer does not fill the log; stop() gives
// the total. The viewer gets one notice a session.
void HostSession::saidViewOnly(std::int64_t dropping, const std::string& what) {
    const std::int64_t before = viewOnlyDropped;
    viewOnlyDropped += dropping;
    if (what != "input" || before == 0) {
        logInput(": view only: " + what + " not passed on (" + std::to_string(viewOnlyDropped) + " so far)");
    }
    if (!viewOnlySaid_) {
        viewOnlySaid_ = true;
        send(Signal::Notice{id, "View only: this Mac may see " + window.app + " here, not use it."});
    }
}

// The viewer is sent an empty menu bar, not silence, when there is no owning process or no
// accessibility. Otherwise one read runs at a time: calls made during it only set menusAgain_, so
// three of them lead to a single further read once it ends, and the viewer still gets menus read
// after the last call.
void HostSession::sendMenus() {
    if (!pid) {
        send(Signal::MenuBar{id, window.app, {}});
        return;
    }
    if (!services_.accessibility()) {
        log(": no menus without Accessibility");
        send(Signal::MenuBar{id, window.app, {}});
        return;
    }
    if (menusReading_) {
        menusAgain_ = true;
        return;
    }
    menusReading_ = true;
    std::weak_ptr<HostSession> weak = weak_from_this();
    services_.readMenus(*pid, [weak](HostMenus::Read read) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the follow-up call below, which would otherwise find a read under way,
        // set menusAgain_ again and start nothing.
        self->menusReading_ = false;
        if (self->stopped_) return;
        self->send(Signal::MenuBar{self->id, self->window.app, read.menus});
        std::int64_t items = 0;
        for (const auto& entry : read.menus) items += entry.count();
        // Menus are read again after each pick, so their size and time are logged for the first
        // read only, unless the preference asks for all.
        if (!self->menusLogged_ || Preferences::boolean("DuvoMenuLog").value_or(false)) {
            self->menusLogged_ = true;
            self->log(": " + self->window.app + "’s menus: " + std::to_string(read.menus.size()) + " menus, " +
                      std::to_string(items) + " items, read in " + std::to_string(std::int64_t(read.seconds * 1000)) +
                      " ms");
        }
        if (std::exchange(self->menusAgain_, false)) self->sendMenus();
    });
}

// Both the path and the title are handed on with the press. The answer comes back through a
// callback, which logs how long it took and, where the item could not be chosen, tells the viewer
// why.
void HostSession::pickMenu(const std::vector<std::int64_t>& path, const std::string& title) {
    if (!allowsControl()) {
        saidViewOnly(1, "menu item “" + title + "”");
        return;
    }
    if (!services_.accessibility() || !pid) {
        send(Signal::Notice{id, noAccessibilityNotice});
        return;
    }
    // A pick counts as an action just as a click or key does, though it does not pass through
    // receive().
    lastAction = services_.clock.now();
    // Functions given in the services take the place of HostFocus. The process number is copied
    // into the fallback, so it does not depend on the session.
    const auto isKey = services_.isKey ? services_.isKey
                                       : [owner = *pid](std::uint32_t target) { return HostFocus::isKey(owner, target); };
    const auto focus = services_.focus ? services_.focus
                                       : [owner = *pid](std::uint32_t target) { return HostFocus::focus(owner, target); };
    // The window is given the focus before the press, so that the item acts on the shared window
    // and not on another one of the same application. A window that already has it is left alone.
    if (!isKey(window.id)) focus(window.id);
    const double started = services_.clock.now();
    std::weak_ptr<HostSession> weak = weak_from_this();
    services_.pressMenu(*pid, path, title, [weak, path, title, started](HostMenus::Pressed pressed) {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        const auto elapsed = std::to_string(std::int64_t((self->services_.clock.now() - started) * 1000));
        const std::string line = ": menu item “" + title + "” " + pathText(path);
        using Kind = HostMenus::Pressed::Kind;
        switch (pressed.kind) {
        case Kind::pressed: self->log(line + " pressed in " + elapsed + " ms"); break;
        // Treated as a press that worked: the application has it but was slow to answer, so the
        // viewer gets no notice.
        case Kind::busy: self->log(line + " pressed; the app hadn’t answered after " + elapsed + " ms"); break;
        case Kind::greyed:
            self->log(line + " is greyed in the app");
            self->send(Signal::Notice{self->id, "“" + title + "” isn’t available in " + self->window.app + " right now."});
            break;
        case Kind::gone:
            self->log(line + " is no longer there");
            self->send(Signal::Notice{self->id, "“" + title + "” is no longer in the menu."});
            break;
        case Kind::failed:
            self->log(line + " not pressed: AX error " + std::to_string(pressed.code));
            self->send(Signal::Notice{self->id, "“" + title + "” couldn’t be chosen."});
            break;
        }
        // The viewer gets the menu bar as the pick left it.
        self->services_.clock.after(std::chrono::milliseconds(300), [weak] {
            if (auto later = weak.lock(); later && !later->stopped_) later->sendMenus();
        });
    });
}

double HostSession::seconds() const { return services_.clock.now() - started_; }

// Starts on the calling thread and waits for the capture and the offer. A failure is thrown to the
// caller before finish(), so no offer has been sent and no statistics run; startMedia has already
// ended both halves.
void HostSession::start(std::uint32_t target) {
    prepare(target);
    const auto started = startMedia(capture, transport, target, audioOn());
    if (started.failure) std::rethrow_exception(started.failure);
    finish(started);
}

// Returns at once and reports through `done` on the main thread: null for success, else the
// failure. A session stopped or dropped in the meantime gets no call to `done`. The capture and
// the transport are copied into the worker, so they stay alive even if the session goes.
void HostSession::start(std::uint32_t target, std::function<void(std::exception_ptr failure)> done) {
    prepare(target);
    // Tells stop() to leave the capture and the transport alone while the worker is using them.
    starting_ = true;
    std::weak_ptr<HostSession> weak = weak_from_this();
    // The offer and the capture's start wait on webrtcbin, the X server and the sound server:
    // they run on a worker, and the rest of the start follows on the main thread. The offer
    // goes out as soon as it is made, so the viewer connects while the capture starts.
    QThreadPool::globalInstance()->start(handedOff([weak, capture = capture, transport = transport, target, audio = audioOn(),
                                          done = std::move(done)] {
        auto* application = QCoreApplication::instance();
        auto started = std::make_shared<Started>();
        try {
            started->offer = transport->offer();
        } catch (...) {
            // The capture has not been started at this point, so only the transport needs ending.
            transport->close();
            started->failure = std::current_exception();
        }
        if (!started->failure && application) {
            // Sending belongs to the main thread. This sets offerSent_, which keeps finish() from
            // sending the same offer a second time.
            postTo(application, [weak, offer = started->offer] {
                auto self = weak.lock();
                if (self && !self->stopped_) self->sendOffer(offer);
            });
        }
        if (!started->failure) {
            try {
                started->withSound = capture->start(target, framesPerSecond, audio);
            } catch (...) {
                // Nothing of a session that did not start stays running.
                capture->stop();
                transport->close();
                started->failure = std::current_exception();
            }
        }
        if (!application) return;
        postTo(application, [weak, capture, transport, started, done] {
            auto self = weak.lock();
            if (!self || self->stopped_) {
                // Stopped or dropped during the start: what started is ended here, and nobody
                // is told.
                if (!started->failure) {
                    capture->stop();
                    transport->close();
                }
                return;
            }
            // Cleared before finish() and `done`, either of which may lead to a stop: from here on
            // stop() has to end the capture and the transport itself.
            self->starting_ = false;
            if (started->failure) {
                done(started->failure);
                return;
            }
            self->finish(*started);
            done(nullptr);
        });
    }));
}

// Static in effect: it works on what it is given and touches no session state. A failure is
// returned in the result instead of thrown, after both halves have been ended, whichever of them
// failed.
HostSession::Started HostSession::startMedia(const std::shared_ptr<SessionCapture>& capture,
                                             const std::shared_ptr<SessionTransport>& transport, std::uint32_t target,
                                             bool audio) {
    Started started;
    try {
        started.withSound = capture->start(target, framesPerSecond, audio);
        started.offer = transport->offer();
    } catch (...) {
        // Nothing of a session that did not start stays running.
        capture->stop();
        transport->close();
        started.failure = std::current_exception();
    }
    return started;
}

// Wires both halves before either is started, so that an early candidate, frame or block of sound
// finds its callback in place. It also finds the owning process, makes the injector and asks for
// the menus.
void HostSession::prepare(std::uint32_t target) {
    // These callbacks are stored in objects the session itself holds. A shared pointer in them
    // would make a cycle and the session would never be freed.
    std::weak_ptr<HostSession> weak = weak_from_this();
    // The session as a callback may still reach it: alive and not stopped.
    auto live = [](const std::weak_ptr<HostSession>& held) {
        auto self = held.lock();
        return self && !self->stopped_ ? self : nullptr;
    };

    transport->setLogName("session " + tag());
    transport->onCandidate = [weak, live](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
        auto self = live(weak);
        if (!self) return;
        // The viewer can place a candidate only once it has the offer.
        if (!self->offerSent_) {
            self->heldCandidates_.push_back(Signal::Candidate{self->id, sdp, mid, line});
            return;
        }
        self->send(Signal::Candidate{self->id, sdp, mid, line});
    };
    transport->onEnded = [weak, live](const std::string& reason) {
        // The session does not stop itself here; it passes the reason to onEnded and leaves the
        // stop to whoever set that.
        if (auto self = live(weak); self && self->onEnded) self->onEnded(reason);
    };
    transport->onConnected = [weak, live] {
        if (auto self = live(weak)) self->connected();
    };

    // Times are read out of the picture only for the fixture's windows. For others the log stays
    // null, and the frame callback takes that as its sign to stop after sending.
    const bool fixture = window.bundleID == fixtureBundleID;
    std::shared_ptr<FrameLog> frameLog;
    if (fixture) {
        frameLog = std::make_shared<FrameLog>("host", id, "drawn_low32_ms,shown_ms,captured_ms,captured_sharpness,sharp_refresh");
    }

    // A diagnostic cut of the frame path: "capture" sends and measures nothing, "probe"
    // measures without sending.
    const std::optional<std::string> stage = Preferences::text("DuvoHostStage");
    if (stage) log(": frames stop after " + *stage);

    // The stage is read once and copied in, so a changed preference takes effect with the next
    // session. Pushing comes before measuring, so reading the marks does not delay the frame.
    capture->onFrame = [stage = stage.value_or(""), transport = transport, height = window.height, frameLog,
                        captureAges = captureAges, displayAges = displayAges, deliveryAges = deliveryAges](
                           const VideoFrame& frame, double time, double displayed, bool sharpRefresh) {
        if (stage == "capture") return;
        if (stage != "probe") transport->push(frame, time, sharpRefresh);
        if (!frameLog) return;  // not the fixture's window
        const auto drawn = FixtureProbe::drawnMilliseconds(frame, height);
        // A frame whose mark cannot be read is still sent but leaves no record.
        if (!drawn) return;
        const double captured = wallMilliseconds();
        const double sharpness = FixtureProbe::sharpness(frame, height).value_or(-1);
        // A sharp refresh is logged with its capture time in place of the shown time and a 1 in
        // the last column. It stays out of the ages, so their medians describe ordinary frames
        // only.
        if (sharpRefresh) {
            frameLog->write({double(*drawn), captured, captured, sharpness, 1});
            return;
        }
        // Turns the monotonic display time into wall time by way of its age: displayed at 50.005
        // s, now 50.020 s and a wall clock of 10,000 ms give 9,985 ms, and so a delivery age of 15
        // ms.
        const double shown = captured - (monotonicSeconds() - displayed) * 1000;
        const auto captureAge = LatencyBarcode::latency(*drawn, captured);
        const auto displayAge = LatencyBarcode::latency(*drawn, shown);
        // All three ages are added or none, so the medians are taken over the same frames.
        if (!captureAge || !displayAge) return;
        captureAges->add(*captureAge);
        displayAges->add(*displayAge);
        deliveryAges->add(captured - shown);
        frameLog->write({double(*drawn), shown, captured, sharpness, 0});
    };

    capture->onWindowGone = [weak, live] {
        // The capture's thread: the session is read on the main thread only.
        postTo(QCoreApplication::instance(), [weak, live] {
            if (auto self = live(weak); self && self->onEnded) self->onEnded(std::string(SessionEnd::windowClosed));
        });
    };

    capture->onOutsidePopups = [weak, live](const std::vector<WindowCapture::OutsidePopup>& popups) {
        // Made into pictures on the capture's thread; the session is read on the main thread only.
        postTo(QCoreApplication::instance(), [weak, live, pictures = popupPictures(popups)] {
            if (auto self = live(weak)) self->send(Signal::Popups{self->id, pictures});
        });
    };

    // Without an owner there is neither an injector nor a menu read from here, but the window is
    // still shown.
    pid = capture->owner(target);
    if (pid) {
        auto focus = services_.focus ? services_.focus
                                     : [owner = *pid](std::uint32_t window) { return HostFocus::focus(owner, window); };
        input = services_.input ? services_.input(target, *pid) : defaultInput(target, *pid, std::move(focus));
        if (input) {
            input->notice = [weak, live](const std::string& text) {
                if (auto self = live(weak)) self->send(Signal::Notice{self->id, text});
            };
            input->setLocked(locked_);
        }
        sendMenus();
    }

    auto audio = std::make_shared<AudioIn>();
    auto soundSender = std::make_shared<SoundSender>();
    soundSender->send = [transport = transport](const Bytes& packet) { transport->sendSound(packet); };
    // The block is counted before the flag is asked, so the log also shows sound that arrives but
    // is not sent. The sender and the counter live as long as this callback or, for the counter,
    // the session.
    capture->onAudio = [audio, flag = sendsAudio, soundSender](const WindowCapture::Sound& sound) {
        audio->add(sound);
        if (!flag->on()) return;
        // A view of the samples as bytes, not a copy, so it holds only for this call.
        const std::span<const std::uint8_t> block(reinterpret_cast<const std::uint8_t*>(sound.samples.data()),
                                                  sound.samples.size() * sizeof(float));
        const std::size_t channels = std::max<std::uint32_t>(sound.channels, 1);
        // The channels are interleaved in one block, so frames are samples divided by channels:
        // 960 floats in 2 channels are 480 frames and 3,840 bytes.
        soundSender->add(SoundSender::Format{sound.rate, true, 32, sound.channels, true}, std::span(&block, 1),
                         sound.samples.size() / channels);
    };
    audioIn = audio;
}

void HostSession::sendOffer(const std::string& offer) {
    send(Signal::Offer{id, offer});
    offerSent_ = true;
    // Sent after the offer and in the order they came. The list is emptied as it is taken, so none
    // goes out twice.
    for (const auto& candidate : std::exchange(heldCandidates_, {})) send(candidate);
}

// The part both starts share, on the main thread once the media runs. A start on a worker has
// usually sent its offer by now; one on the calling thread sends it here.
void HostSession::finish(const Started& media) {
    if (audioOn() && !media.withSound) {
        log(": " + window.app + " opens without sound");
        // Only a session that is meant to send sound tells the viewer it is missing. One with the
        // flag off would have sent none anyway.
        if (sendsAudio->on()) send(Signal::Notice{id, withoutSoundNotice});
    }
    if (!offerSent_) sendOffer(media.offer);

    // GStreamer has no field trials.
    log(": field trials ");
    // The budget is in bits a second and whole division drops the rest: 2,500,000 prints as 2.
    log(": bit rates " + std::to_string(budget.minimum / 1'000'000) + "–" + std::to_string(budget.maximum / 1'000'000) +
        " Mbit/s, starting at " + std::to_string(budget.start / 1'000'000));
    log(": sharing " + window.app + " “" + window.title + "” " + std::to_string(std::int64_t(window.width)) + "×" +
        std::to_string(std::int64_t(window.height)) + " pt, capture interval 1/" +
        std::to_string(framesPerSecond * WindowCapture::rateFactor()) + " s");

    statisticsRunning_ = true;
    scheduleStatistics();

    if (Preferences::boolean("DuvoEventLog").value_or(false)) {
        const std::string name = "eventlog-" + tag() + ".rtclog";
        const auto folder = HomePaths::logFolder();
        // Without a log folder the relative path serves only the log line below, since the
        // transport is then not asked to write.
        const std::string path = folder ? (*folder / name).string() : "Library/Logs/Duvo/" + name;
        const bool started = folder && transport->startEventLog(path);
        log(std::string(": WebRTC event log ") + (started ? "at" : "not started:") + " " + path);
    }

    // The measurement files are the self-checks': only the fixture's windows write them, so a
    // day of sharing ordinary windows leaves no growing pile of records.
    if (window.bundleID == fixtureBundleID) {
        std::vector<std::string> keys(MediaStatistics::hostCounters.begin(), MediaStatistics::hostCounters.end());
        netTask_ = NetLog::start("net-host", id, std::move(keys),
                                 [transport = transport] { return transport->statistics().counters; });
    }

    startEncodedLog();
}

// Hooks this session's encoder by its source number. The number is kept, because stop() and the
// destructor need it to remove the hook; 0 means there is none.
void HostSession::startEncodedLog() {
    std::shared_ptr<FrameLog> encodedLog;
    if (window.bundleID == fixtureBundleID) {
        encodedLog = std::make_shared<FrameLog>("encoded", id, "finished_ms,started_ms,bytes,keyframe,bitrate");
    }
    hookedSource_ = transport->encoderSource();
    EncoderCounters::setOnFrame(hookedSource_, [encodedLog, encodedAges = encodedAges,
                                                sharpBytes = sharpRefreshBytes_](const EncoderCounters::Frame& frame) {
        if (encodedLog) {
            encodedLog->write({frame.finished, frame.started, double(frame.bytes), frame.keyframe ? 1.0 : 0.0,
                               double(frame.bitrate)});
        }
        // Only ages above 0 and below 1000 ms count, so a missing or absurd one cannot shift the
        // median that reportRates sends to the viewer.
        if (frame.sinceShown > 0 && frame.sinceShown < 1000) encodedAges->add(frame.sinceShown);
        // Holds the size of the latest sharp refresh. The value is shared with the hook, which may
        // run on another thread, and summary() reads it.
        if (frame.sharpRefresh) sharpBytes->store(frame.bytes);
    });
}

void HostSession::connected() {
    log(": media connected; sending the newest frame again");
    capture->resend();
    // Once now, then 0.3 s and 1.3 s later, for a viewer whose first frames were lost while
    // its decoder started. Holds the capture only: a stopped capture resends nothing.
    auto after = services_.clock.after;
    after(300ms, [kept = capture, after] {
        kept->resend();
        after(1000ms, [kept] { kept->resend(); });
    });
}

void HostSession::accept(const std::string& answer) {
    std::weak_ptr<HostSession> weak = weak_from_this();
    transport->accept(answer, [weak](const std::string& failure) {
        auto self = weak.lock();
        // A refused answer leaves no way to connect, so it is reported like any other end.
        if (self && !self->stopped_ && self->onEnded) self->onEnded("the answer was refused: " + failure);
    });
}

// Each second's figures are asked of webrtcbin without waiting; the next second is counted
// from their answer.
void HostSession::scheduleStatistics() {
    // The next wait begins only after this pass has its answer, so passes never overlap: an answer
    // that takes 200 ms puts the next question 1.2 s after this one.
    std::weak_ptr<HostSession> weak = weak_from_this();
    services_.clock.after(1000ms, [weak] {
        auto self = weak.lock();
        if (!self || !self->statisticsRunning_) return;
        self->transport->statistics([weak](MediaStatistics sample) {
            auto answered = weak.lock();
            if (!answered || !answered->statisticsRunning_) return;
            answered->logStatistics(std::move(sample));
            // Asked again because the pass itself calls out through onRates, where the session may
            // have been stopped.
            if (answered->statisticsRunning_) answered->scheduleStatistics();
        });
    });
}

// Ends the session in a fixed order: input is released first, then a last statistics pass runs
// while the transport is still open, then the hooks go, then the media. The summary follows, as it
// uses the sample of that last pass.
void HostSession::stop(const std::string& reason) {
    // Set before anything else, so that callbacks arriving during the steps below do nothing.
    stopped_ = true;
    if (input) {
        logStuck("before release: ", false);
        input->releaseAll();
        if (viewOnlyDropped > 0) logInput(": view only: " + std::to_string(viewOnlyDropped) + " events not passed on");
        // A reference into the injector, so it must not be used after the reset below.
        const auto& c = input->counts;
        logInput(": posted " + std::to_string(c.hid) + " at the HID tap, " + std::to_string(c.process) +
                 " to the process, refused " + std::to_string(c.refused) + "; " + std::to_string(c.keys) + " keys, " +
                 std::to_string(c.text) + " texts");
        // releaseAll waits for the server, so its key state is already current here.
        logStuck("after release: ", true);
        input.reset();
    }
    if (statisticsRunning_) {
        statisticsRunning_ = false;
        // The loop's wait ends at once: one last pass, unless the stop comes from inside one.
        if (!inPass_) logStatistics();
    }
    netTask_.reset();
    if (hookedSource_ != 0) {
        EncoderCounters::setOnFrame(hookedSource_, nullptr);
        hookedSource_ = 0;
    }
    // A start still running on its worker ends them itself when it returns.
    if (!starting_) {
        capture->stop();
        transport->close();
    }
    log(" ended: " + reason);
    EventLog::write("host", "summary " + summary());
    // Taken out and cleared before the call, so a handler that stops the session again is not
    // called twice. A moved-from function has no defined content, hence the explicit null.
    if (auto stopped = std::move(onStopped)) {
        onStopped = nullptr;
        stopped(reason);
    }
}

void HostSession::logStatistics() { logStatistics(transport->statistics()); }

// One pass: sends the rates to the viewer, then builds the log line. Most figures in it are
// differences from the pass before, so each kept value is replaced only after its difference has
// been taken.
void HostSession::logStatistics(MediaStatistics sample) {
    // Lets stop() see that it was called from within a pass, for instance through onRates, and so
    // skip its own last one.
    Raised passing(inPass_);
    lastSample_ = std::move(sample);
    const MediaStatistics& s = lastSample_;
    reportRates(s);

    if (audioIn) {
        if (auto text = audioIn->take()) {
            std::string line = ": sound in: " + *text;
            if (!sendsAudio->on()) {
                line += allowsSound() ? " (not sent: another window of the app has it)"
                                      : " (not sent: the viewer may not hear sound)";
            }
            log(line);
        }
    }

    // The snapshot is for the whole process, so with several sessions running these three
    // differences are not this one's alone.
    const auto counts = EncoderCounters::snapshot();
    const std::int64_t drops = counts.dropped - lastCounts_.dropped;
    const std::int64_t sharpRefreshes = counts.sharpRefreshes - lastCounts_.sharpRefreshes;
    const std::int64_t overshoots = counts.overshoots - lastCounts_.overshoots;
    lastCounts_ = counts;
    // Room is made before the new value goes in: with a limit of 5 and 5 values held, the newest 4
    // stay and the push brings it back to 5.
    if (dropsPerSecond_.size() >= dropSeconds) {
        dropsPerSecond_.erase(dropsPerSecond_.begin(), dropsPerSecond_.end() - std::ptrdiff_t(dropSeconds - 1));
    }
    dropsPerSecond_.push_back(drops);

    const auto captured = capture->counts();
    const WindowCapture::Counts pass{captured.kept - lastCaptured_.kept, captured.paced - lastCaptured_.paced,
                                     captured.other - lastCaptured_.other, captured.large - lastCaptured_.large,
                                     captured.unchanged - lastCaptured_.unchanged};
    lastCaptured_ = captured;

    const double elapsed = seconds();
    // An average over the whole session, not the last second: 25,000,000 bytes in 10 s are 20
    // Mbit/s.
    const double average = s.bytes && elapsed > 0 ? double(*s.bytes) * 8 / elapsed / 1'000'000 : 0;
    // webrtcbin keeps no frame rate of its own: the frames encoded since the last line tell it.
    const double interval = elapsed - std::exchange(lastLoggedAt_, elapsed);
    // The transport's own rate is used when it has one. Otherwise 30 new frames in 1.2 s make 25 a
    // second, and a count that went down gives 0 instead of a negative rate. The name hides the
    // session's own framesPerSecond inside this method.
    const double framesPerSecond =
        s.framesPerSecond ? *s.framesPerSecond
                          : (s.frames && interval > 0 ? double(std::max<std::int64_t>(*s.frames - lastEncoded_, 0)) / interval : 0);
    std::string line = ": sent " + s.codec.value_or("-") + " " + s.implementation.value_or("-") + " " +
                       std::to_string(s.width.value_or(0)) + "×" + std::to_string(s.height.value_or(0)) + " " +
                       printed("%.1f", framesPerSecond) + " fps, " + printed("%.1f", average) +
                       " Mbit/s, RTT " + orDash(s.roundTrip, "%.0f ms") + ", ";
    line += "target " + (s.targetBitrate ? printed("%.1f", *s.targetBitrate / 1'000'000) : "-") + " Mbit/s, limited by " +
            s.qualityLimitation.value_or("-") + ", ";
    line += "into WebRTC " + (s.sourceFrames ? std::to_string(*s.sourceFrames - lastSourceFrames_) : "-") +
            ", encoded " + (s.frames ? std::to_string(*s.frames - lastEncoded_) : "-") + ", ";
    line += "captured " + std::to_string(pass.kept) + " (" + std::to_string(pass.large) + " with a large change, " +
            std::to_string(pass.unchanged) + " unchanged, " + std::to_string(pass.paced) + " paced, " +
            std::to_string(pass.other) + " incomplete), door drops " + std::to_string(drops) + ", sharp refreshes " +
            std::to_string(sharpRefreshes) + ", overshoots " + std::to_string(overshoots) + ", ";
    line += "encode " + orDash(s.encodeTime, "%.1f ms") + ", send delay " + orDash(s.sendDelay, "%.1f ms");
    // The ages are filled only for the fixture's windows, so for others the line ends before this.
    // The bracket opened with the second age is closed with the third, which works because both
    // are added together.
    if (auto age = captureAges->recentMedian()) line += printed(", captured %.0f ms after drawn", *age);
    if (auto age = displayAges->recentMedian()) line += printed(" (shown after %.0f", *age);
    if (auto age = deliveryAges->recentMedian()) line += printed(", delivered %.0f ms later)", *age);
    log(line);

    // A pass without a figure keeps the old value, so the next difference covers both intervals
    // instead of starting again from zero.
    if (s.sourceFrames) lastSourceFrames_ = *s.sourceFrames;
    if (s.frames) lastEncoded_ = *s.frames;
}

// Sends the viewer what changed between two passes. The first pass only stores its counters, as
// there is nothing to compare them with. Passes are about a second apart, so a difference is taken
// as a rate: 2,500,000 bytes become 20 megabits.
void HostSession::reportRates(const MediaStatistics& statistics) {
    const auto previous = std::exchange(previousCounters_, statistics.counters);
    if (previous.empty()) return;
    auto difference = [&](const char* key) {
        auto now = statistics.counters.find(key);
        auto before = previous.find(key);
        const double value = (now == statistics.counters.end() ? 0 : now->second) -
                             (before == previous.end() ? 0 : before->second);
        // A counter missing on either side counts as 0, and one that went down gives 0, so no
        // negative rate is sent.
        return std::max(0.0, value);
    };
    const double megabits = difference("rtp.bytesSent") * 8 / 1'000'000;
    const double frames = difference("rtp.framesEncoded");
    const double packets = difference("rtp.packetsSent");
    double encode = 0;
    // Three sources in order of preference: the median age from the encoder hook over the last
    // second, the mean over this interval's frames (0.3 s for 60 frames is 5 ms), and the sample's
    // own figure when no frame was encoded.
    if (auto recent = encodedAges->recentMedian()) {
        encode = *recent;
    } else if (frames > 0) {
        encode = difference("rtp.totalEncodeTime") / frames * 1000;
    } else {
        encode = statistics.encodeTime.value_or(0);
    }
    // The same mean over packets: 0.5 s of delay for 250 packets is 2 ms. With no packets the
    // sample's own figure is used, which also avoids dividing by zero.
    const double sendDelay = packets > 0 ? difference("rtp.totalPacketSendDelay") / packets * 1000
                                         : statistics.sendDelay.value_or(0);
    send(Signal::SessionStats{id, encode, sendDelay, megabits, frames});
    if (onRates) onRates(megabits, frames);
}

// One line of JSON for the whole session, read from the last sample and the counters. Times that
// were not measured are -1, since 0 could be a real one; missing sizes and counts are 0.
std::string HostSession::summary() const {
    const auto counts = EncoderCounters::snapshot();
    const MediaStatistics& s = lastSample_;
    const double elapsed = seconds();
    Json figures = Json::object();
    figures["app"] = window.bundleID;
    figures["bitrateMaximum"] = budget.maximum;
    figures["bitrateMinimum"] = budget.minimum;
    figures["bitrateStart"] = budget.start;
    figures["capturedAfterDrawn"] = captureAges->median().value_or(-1);
    figures["codec"] = s.codec.value_or("");
    figures["deliveredAfterShown"] = deliveryAges->median().value_or(-1);
    figures["doorDrops"] = counts.dropped - countsAtStart_.dropped;
    figures["doorDropsPerSecond"] = dropsPerSecond_;
    figures["encodeTime"] = s.encodeTime.value_or(-1);
    figures["encoder"] = s.implementation.value_or("");
    figures["framesAdmitted"] = counts.frames - countsAtStart_.frames;
    figures["framesEncoded"] = s.frames.value_or(0);
    figures["height"] = s.height.value_or(0);
    figures["megabitsPerSecond"] = s.bytes && elapsed > 0 ? double(*s.bytes) * 8 / elapsed / 1'000'000 : 0.0;
    figures["overshoots"] = counts.overshoots - countsAtStart_.overshoots;
    figures["seconds"] = elapsed;
    figures["sendDelay"] = s.sendDelay.value_or(-1);
    figures["session"] = id.text();
    // This session's own encoder only: the process-wide figure is whichever session's
    // encoder made a sharp refresh last.
    figures["sharpRefreshBytes"] = sharpRefreshBytes_->load();
    figures["sharpRefreshes"] = counts.sharpRefreshes - countsAtStart_.sharpRefreshes;
    figures["shownAfterDrawn"] = displayAges->median().value_or(-1);
    figures["width"] = s.width.value_or(0);
    figures["windowMoves"] = capture->moves();
    // dump() throws when a text is not valid UTF-8. An empty summary is returned then, so that
    // stop() can go on and call onStopped.
    try {
        return figures.dump();
    } catch (const Json::exception&) {
        return "";
    }
}

}  // namespace duvo

/*
 * Puts one launcher for each window self-check into the registry shared by the application, and
 * holds the help text of the options. install() only stores lambdas; a check is built when its
 * hook is called, from the session and window handed to it. The input, scroll, hover, key and
 * click hooks all get their InputCheck from inputCheckFor(), which ties it to the window's input
 * and, on request, to the frame meter's readings. What the lambdas keep for later use of the
 * session or window is mostly held weakly, so a window closed in the middle of a check is not used
 * again through them.
 */
#include "App/Viewer/SelfChecks/SelfChecks.h"

#include "App/Viewer/SelfCheckHooks.h"
#include "App/Viewer/SelfChecks/ClipboardCheck.h"
#include "App/Viewer/SelfChecks/DuvoportCheck.h"
#include "App/Viewer/SelfChecks/InputCheck.h"
#include "App/Viewer/SelfChecks/MenuCheck.h"
#include "App/Viewer/SelfChecks/ResizeCheck.h"
#include "App/Viewer/SelfChecks/ScrollCheck.h"
#include "App/Viewer/ViewerInput.h"
#include "App/Viewer/ViewerSession.h"
#include "App/Viewer/ViewerWindow.h"

#include <QQuickWindow>
#include <QSettings>

namespace duvo::SelfChecks {

// The extern declaration in the header gives this constant external linkage; without that include,
// a const at namespace scope would be private to this file. The text also lists options that
// install() sets no hook for, such as --audio-check. The 14 s of --hover-sweep repeats the number
// passed to sweep() below, so change both together.
const char* const help =
    "Self-checks, for test runs only: they drive the opened window as a person would, may clear\n"
    "the clipboard and close windows, and write their results to Library/Logs/Duvo.\n"
    "  --input-check      clicks, keys, text and scrolling against the fixture application\n"
    "  --scroll-check     gestures, momentum and continuous scrolling against the fixture\n"
    "  --resize-check     six drags of the window's edges and corner\n"
    "  --menu-check       the relayed menus: picks, per-window items, new windows; closes every\n"
    "                     remote window at its end\n"
    "  --clipboard-check  copies both ways through the fixture's menu; replaces the clipboard\n"
    "  --audio-check      the window's beeps as played here: levels, onsets on the host's clock\n"
    "  --audio-mute-after S  with --audio-check, mutes the window after S seconds for 2 s\n"
    "  --hover-sweep      the pointer glides over the fixture for 14 s\n"
    "  --hold-keys CODES  holds the keys down for good: their codes as the viewer sends them,\n"
    "                     comma-separated (56 Shift, 59 Control, 58 Alt, 55 Super, 0 A)\n"
    "  --input-clicks     runs the click script of the DuvoInputClicks setting\n"
    "  --duvoport-check   records the window flight effect and closes the first window after 3 s\n"
    "  --open-all         with --open, opens every window of the applications, not the largest\n"
    "  --close-first-after S  with --open, closes the first window after S seconds\n"
    "  --open-again       with --open, opens the first window again 6 s after it opened\n"
    "  --sound-check      logs the breaks in the window sound's test tone\n"
    "  --mic-tone         sends a test tone as the microphone; --mic-tone-steady, a steady one\n";

namespace {

// Without counters both sources stay empty functions, which suits the scripted input that only
// sends: clicks, the sweep and held keys. With them, the check can ask at any moment for the
// latest picture's figures and gets none while the meter has nothing to tell.
std::shared_ptr<InputCheck> inputCheckFor(const std::shared_ptr<ViewerSession>& session, ViewerWindow& window,
                                          bool withCounters) {
    InputCheck::Target target;
    target.input = &window.input();
    // A QPointer turns null when the window is destroyed, so a raise asked for after that does
    // nothing.
    QPointer<ViewerWindow> weak(&window);
    target.raise = [weak] {
        if (!weak) return;
        weak->window().raise();
        weak->window().requestActivate();
    };
    InputCheck::Source counters;
    InputCheck::Source shown;
    if (withCounters) {
        // Held weakly so that the check does not prolong the meter's life. Each call locks it only
        // while reading, and a meter that is gone gives the same answer as one without a frame:
        // none.
        std::weak_ptr<FrameMeter> meter = session->meter();
        counters = [meter]() -> std::optional<CheckFrame> {
            auto held = meter.lock();
            auto frame = held ? held->latestCounters() : std::nullopt;
            return frame ? std::optional(CheckFrame::from(*frame)) : std::nullopt;
        };
        shown = [meter]() -> std::optional<CheckFrame> {
            auto held = meter.lock();
            auto frame = held ? held->latestShown() : std::nullopt;
            return frame ? std::optional(CheckFrame::from(*frame)) : std::nullopt;
        };
    }
    return std::make_shared<InputCheck>(std::move(target), std::move(counters), std::move(shown));
}

// The script is read from the settings at each call, so a changed value counts from the next run.
// A setting that is absent reaches clickScript() as an empty string.
void runClicks(const std::shared_ptr<ViewerSession>& session, ViewerWindow& window) {
    inputCheckFor(session, window, false)
        ->clickScript(QSettings().value(InputCheck::clicksKey).toString().toStdString());
}

}  // namespace

void install() {
    SelfCheckHooks& hooks = SelfCheckHooks::shared();
    // Both session handlers own the check, which keeps it alive after this lambda returns for as
    // long as they stay set. They are set before start(), so a pick or menu bar that arrives early
    // is not lost.
    hooks.menuCheck = [&hooks](const std::shared_ptr<ViewerSession>& session, ViewerWindow& window) {
        auto check = std::make_shared<MenuCheck>(MenuCheck::targetOf(session, window));
        session->onMenuPick = [check](const std::string& title) { check->picked(title); };
        session->onMenuBar = [check](std::size_t menus) { check->arrived(menus); };
        // The registry outlives any one window, so it holds the check weakly; a strong pointer
        // here would keep a finished check until the next menu check replaced this watch.
        hooks.liveWatch = [weak = std::weak_ptr<MenuCheck>(check)](ViewerWindow& shown) {
            if (auto held = weak.lock()) held->wentLive(shown.title().toStdString());
        };
        check->start();
    };
    // The only pointer made here is a temporary that ends with the statement, so a check that goes
    // on after start() has to hold itself. The input, scroll and resize hooks below rely on the
    // same.
    hooks.clipboardCheck = [](const std::shared_ptr<ViewerSession>& session, ViewerWindow& window) {
        std::make_shared<ClipboardCheck>(ClipboardCheck::targetOf(session, window))->start();
    };
    hooks.inputCheck = [](const std::shared_ptr<ViewerSession>& session, ViewerWindow& window) {
        inputCheckFor(session, window, true)->start();
    };
    hooks.scrollCheck = [](const std::shared_ptr<ViewerSession>& session, ViewerWindow& window) {
        // The scroll check sends through this input check but also takes its own source of shown
        // pictures, which reads the same meter as the one inside it.
        auto check = inputCheckFor(session, window, true);
        std::weak_ptr<FrameMeter> meter = session->meter();
        std::weak_ptr<ClockBox> clock = session->clockBox();
        auto shown = [meter]() -> std::optional<CheckFrame> {
            auto held = meter.lock();
            auto frame = held ? held->latestShown() : std::nullopt;
            return frame ? std::optional(CheckFrame::from(*frame)) : std::nullopt;
        };
        // None both when the clock box is gone and when it has no offset yet, so the receiver has
        // one case to handle.
        auto offset = [clock]() -> std::optional<double> {
            auto held = clock.lock();
            return held ? held->read().offset() : std::nullopt;
        };
        std::make_shared<ScrollCheck>(check, shown, offset)->start();
    };
    hooks.resizeCheck = [](const std::shared_ptr<ViewerSession>& session, ViewerWindow& window) {
        std::weak_ptr<ViewerSession> weakSession = session;
        QPointer<ViewerWindow> weakWindow(&window);
        // The follow-up handed to the resize check: the click script runs from here only if
        // --input-clicks was given as well. Session and window are looked up again at that time,
        // as either may have closed since the hook was called.
        auto then = [weakSession, weakWindow] {
            auto held = weakSession.lock();
            const auto arguments = SelfCheckHooks::arguments();
            const bool clicks = std::find(arguments.begin(), arguments.end(), "--input-clicks") != arguments.end();
            if (held && weakWindow && clicks) runClicks(held, *weakWindow);
        };
        std::make_shared<ResizeCheck>(ResizeCheck::targetOf(window), then)->start();
    };
    hooks.hoverSweep = [](const std::shared_ptr<ViewerSession>& session, ViewerWindow& window) {
        inputCheckFor(session, window, false)->sweep(14);
    };
    hooks.holdKeys = [](const std::shared_ptr<ViewerSession>& session, ViewerWindow& window,
                        const std::vector<std::uint16_t>& codes) { inputCheckFor(session, window, false)->hold(codes); };
    hooks.inputClicks = runClicks;
    hooks.duvoportCheck = [](const std::shared_ptr<ViewerSession>&, ViewerWindow& window) { DuvoportCheck::live(window); };
}

}  // namespace duvo::SelfChecks

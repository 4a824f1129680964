/*
 * Drives a clipboard exchange with the host in both directions and records what was seen, first
 * with sharing on and then after it goes off. run() sets the order: pick() triggers a fixture menu
 * item and polls `arrivals`, which the static arrived() fills through current(), while writeMark()
 * and toFrontAgain() cover the way out. Steps add to `results` as they go, and finish() writes
 * them and clears current(), after which arrivals are no longer collected. The object must be
 * owned by a shared_ptr before start() is called.
 */
#include "App/Viewer/SelfChecks/ClipboardCheck.h"

#include "App/Shell/Pasteboard.h"
#include "App/Viewer/SelfChecks/CheckUntil.h"
#include "App/Viewer/SelfChecks/MenuCheck.h"
#include "App/Viewer/ViewerMenus.h"
#include "App/Viewer/ViewerSession.h"
#include "App/Viewer/ViewerWindow.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QAction>
#include <QPointer>

#include <string_view>

namespace duvo {

namespace {

constexpr const char* plainText = "public.utf8-plain-text";

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// No arrival and an empty clipboard both give an empty array; the "seconds" or "arrived" value
// beside it tells them apart.
nlohmann::json typesOf(const std::optional<std::vector<ClipboardItem>>& items) {
    nlohmann::json types = nlohmann::json::array();
    if (items) {
        for (const auto& item : *items) types.push_back(item.type);
    }
    return types;
}

std::string firstFingerprint(const std::optional<std::vector<ClipboardItem>>& items) {
    return items && !items->empty() ? Pasteboard::fingerprint(items->front().data) : std::string();
}

}  // namespace

// The callbacks hold the window and session weakly, so a waiting check keeps neither alive. Once
// the window is gone, focus does nothing. Once the session is gone, sharing answers false, which
// run() takes as switched off.
ClipboardCheck::Target ClipboardCheck::targetOf(const std::shared_ptr<ViewerSession>& session, ViewerWindow& window) {
    Target target;
    target.menus = &ViewerMenus::shared();
    QPointer<ViewerWindow> weak(&window);
    target.focus = [weak] {
        if (weak) MenuCheck::focus(*weak);
    };
    std::weak_ptr<ViewerSession> held = session;
    target.sharing = [held] {
        auto open = held.lock();
        return open && open->clipboardShared();
    };
    target.write = [](const std::vector<ClipboardItem>& items) { Pasteboard::write(items); };
    target.localWindow = MenuCheck::localWindow;
    return target;
}

ClipboardCheck::ClipboardCheck(Target target, CheckClock clock) : target_(std::move(target)), clock_(std::move(clock)) {}

std::shared_ptr<ClipboardCheck>& ClipboardCheck::current() {
    static std::shared_ptr<ClipboardCheck> running;
    return running;
}

void ClipboardCheck::arrived(const std::vector<ClipboardItem>& items) {
    if (auto& running = current()) running->arrivals.push_back(items);
}

void ClipboardCheck::start() {
    current() = shared_from_this();
    duvo::start(run(), [self = shared_from_this()] {});
}

// The random part makes repeated runs write different texts, so a fingerprint left from an earlier
// run does not match the new one.
std::string ClipboardCheck::mark(const std::string& prefix) { return prefix + Uuid::random().text().substr(0, 8); }

CheckTask<ClipboardCheck::Picked> ClipboardCheck::pick(const char* title, bool notText, bool notImage) {
    QAction* item = MenuCheck::item(target_.menus, {"Fixture", title});
    if (!item) co_return Picked{};
    // Taken before the trigger, so an arrival delivered while the item is being triggered still
    // counts, and older ones do not.
    const std::size_t before = arrivals.size();
    const double t0 = clock_.now();
    item->trigger();
    const std::string text = Pasteboard::fingerprint(bytesOf(testText));
    // Only the first item of an arrival is judged, and an empty arrival counts whatever the flags.
    // With `notText`, a late copy of the test text is passed over and the wait goes on for the
    // next arrival.
    const auto counts = [&](const std::vector<ClipboardItem>& items) {
        if (items.empty()) return true;
        if (notImage && items.front().type == "public.png") return false;
        return !notText || firstFingerprint(items) != text;
    };
    std::optional<std::size_t> found;
    std::size_t next = before;
    // `next` lives across polls, so an arrival is judged once and the first that counts is kept.
    // An index stays valid when `arrivals` grows and moves its elements.
    const std::function<bool()> grew = [&] {
        for (; !found && next < arrivals.size(); ++next) {
            if (counts(arrivals[next])) found = next;
        }
        return found.has_value();
    };
    // After 2 s without a match the answer has seconds −1 and no items. On success the time
    // includes the wait for the next poll, so it can exceed the real delay by about 10 ms.
    if (!co_await checkUntil(clock_, 2.0, grew)) co_return Picked{};
    co_return Picked{clock_.now() - t0, arrivals[*found]};
}

std::string ClipboardCheck::writeMark(const std::string& prefix) {
    const Bytes bytes = bytesOf(mark(prefix));
    target_.write({ClipboardItem{plainText, bytes}});
    return Pasteboard::fingerprint(bytes);
}

// Takes the focus to a local window and back to the remote one, as run() does after each mark it
// writes. The pauses, 0.8 s together, let the event loop handle each change before the next step.
CheckTask<> ClipboardCheck::toFrontAgain() {
    auto close = target_.localWindow();
    co_await sleep(0.5);
    close();
    target_.focus();
    co_await sleep(0.3);
}

CheckTask<> ClipboardCheck::run() {
    // Kept in the coroutine's frame because finish() drops the reference in current() while this
    // function still has to return.
    auto self = shared_from_this();
    results["textFingerprint"] = Pasteboard::fingerprint(bytesOf(testText));
    target_.focus();
    ViewerMenus* menus = target_.menus;
    const std::function<bool()> listed = [menus] { return MenuCheck::item(menus, {"Fixture"}) != nullptr; };
    const bool menu = co_await checkUntil(clock_, 5.0, listed);
    if (!menu) {
        finish("no Fixture menu");
        co_return;
    }
    co_await sleep(1.0);
    nlohmann::json texts = nlohmann::json::array();
    // A copy that never arrives does not end the loop: its row holds −1, no types and an empty
    // fingerprint. With five misses the loop takes about 5 × (2 + 0.5) = 12.5 s.
    for (int time = 0; time < 5; ++time) {
        const Picked text = co_await pick("Copy Test Text");
        texts.push_back({{"seconds", text.seconds}, {"types", typesOf(text.items)}, {"fingerprint", firstFingerprint(text.items)}});
        co_await sleep(0.5);
    }
    results["text"] = texts;
    const Picked image = co_await pick("Copy Test Image", true);
    results["image"] = {{"seconds", image.seconds},
                        {"types", typesOf(image.items)},
                        {"bytes", image.items && !image.items->empty() ? image.items->front().data.size() : 0},
                        {"fingerprint", firstFingerprint(image.items)}};
    // Both filters are on because the text and image copies pressed before may still be under way.
    // Only whether something arrived is recorded, not its types or fingerprint.
    const Picked password = co_await pick("Copy Test Password", true, true);
    results["password"] = {{"arrived", password.seconds >= 0}};
    const std::string here = writeMark("Copied on the viewer ");
    results["fromHere"] = {{"fingerprint", here}, {"at", clock_.wall()}};
    co_await toFrontAgain();
    co_await sleep(2.0);

    // Logged before the wait, since the switch has to be made from outside within the 15 s that
    // follow.
    EventLog::write("viewer", "clipboard check: switch off now");
    const std::function<bool()> switchedOff = [this] { return !target_.sharing(); };
    const bool off = co_await checkUntil(clock_, 15.0, switchedOff);
    results["switchedOff"] = off;
    // Running out of time is not an error: the file shows "switchedOff" false and lacks both "off"
    // entries, and the log line still says done.
    if (!off) {
        finish(std::nullopt);
        co_return;
    }
    // No filters here, so an arrival of any kind within 2 s is reported as arrived.
    const Picked offCopy = co_await pick("Copy Test Text");
    results["offCopyThere"] = {{"arrived", offCopy.seconds >= 0}};
    results["offFromHere"] = {{"fingerprint", writeMark("Not to be sent ")}};
    co_await toFrontAgain();
    co_await sleep(2.0);
    finish(std::nullopt);
}

// The error goes into `results` before they are dumped, so the file carries it too; a failed write
// shows only in the log. current() is cleared only if it still holds this check, so one started
// later keeps its place.
void ClipboardCheck::finish(const std::optional<std::string>& error) {
    if (error) results["error"] = *error;
    const auto failed = CheckResults::write(resultsFile, results.dump(2) + "\n");
    EventLog::write("viewer", CheckResults::closing("clipboard check", error ? "done: " + *error : "done", failed));
    if (current().get() == this) current().reset();
}

}  // namespace duvo

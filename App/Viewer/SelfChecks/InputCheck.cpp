/*
 * Drives the fixture through synthetic Qt input and judges each action by the fixture counters
 * that come back in decoded frames. run() takes hover, clicks, text, keys and scrolls in turn: a
 * step reads a baseline, acts, then polls counters_ until a frame newer than the action shows a
 * change or a deadline passes. Outcomes gather in results, latencies, parts and shownLatencies,
 * which resultsText() turns into the JSON that finish() writes. The order of the text steps
 * matters, since each starts from the text the one before it left. The click script, the sweep and
 * the held keys send to the same input item but append no rows.
 */
#include "App/Viewer/SelfChecks/InputCheck.h"

#include "App/Input/MacKeys.h"
#include "App/Viewer/ViewerInput.h"
#include "DuvoKit/Input/InputEvent.h"
#include "DuvoKit/Input/KeyLedger.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QSettings>
#include <QWheelEvent>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace duvo {

namespace {

using Kind = InputEvent::Mouse::Kind;

// Mac virtual key codes. modifier() looks them up in KeyLedger::modifiers(), and a code that is
// not in that table sends nothing.
constexpr std::uint16_t commandKey = 55;
constexpr std::uint16_t shiftKey = 56;
constexpr std::uint64_t commandFlag = 0x100000;
constexpr std::uint64_t shiftFlag = 0x20000;

QPointF centre(const Rect& rect) { return {rect.minX() + rect.width() / 2, rect.minY() + rect.height() / 2}; }

// Translates Mac masks bit by bit and drops bits it doesn't know. Command becomes Meta, not
// Control: commandFlag | shiftFlag gives Meta and Shift, while 0x40000 gives Control.
Qt::KeyboardModifiers qtModifiers(std::uint64_t flags) {
    Qt::KeyboardModifiers modifiers;
    if (flags & commandFlag) modifiers |= Qt::MetaModifier;
    if (flags & shiftFlag) modifiers |= Qt::ShiftModifier;
    if (flags & 0x40000) modifiers |= Qt::ControlModifier;
    if (flags & 0x80000) modifiers |= Qt::AltModifier;
    return modifiers;
}

// A number as the standard text conversion reads it, the whole piece and nothing else.
std::optional<double> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
}

// Digits only, so "+55", "0x37" and " 55" are refused. The value is read into a wider type first,
// so 65536 is seen to be too large instead of wrapping to 0; a number too long even for that comes
// back as an error.
std::optional<std::uint16_t> keyCode(const std::string& text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    unsigned value = 0;
    auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || at != text.data() + text.size() || value > 0xFFFF) return std::nullopt;
    return std::uint16_t(value);
}

// Empty pieces are dropped: ";;a;" gives just "a". A search that finds no further separator is cut
// back to the text's length, which yields the last piece and then ends the loop.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// The same string is typed and hashed as the goal, so a change here moves both sides together. Its
// characters outside ASCII take several bytes each in UTF-8.
std::string replacedText() { return "Grüße 日本語"; }
std::string seedText() { return "Duvo"; }

// The name is both the row's title and the key scrollScript() compares with. A wheel or trackpad
// name changed here alone would send that script down the flick branch.
std::string scrollName(int script) {
    return script == 0 ? "scroll: wheel" : script == 1 ? "scroll: trackpad" : "scroll: flick with momentum";
}

nlohmann::json row(const std::string& name, bool pass, const std::string& detail) {
    return {{"check", name}, {"pass", pass}, {"detail", detail}};
}

}  // namespace

// The position of a word decides its meaning: 0 is the pointer, 1 the keys, 2 the scroll state.
CheckFrame CheckFrame::from(const FrameMeter::FixtureFrame& frame) {
    return {FixtureInputState::decode(frame.words[0]), FixtureKeyState::decode(frame.words[1]),
            FixtureScrollState::decode(frame.words[2]), frame.at, frame.drawnAgo};
}

CheckFrame CheckFrame::none() { return from(FrameMeter::FixtureFrame{}); }

InputCheck::InputCheck(Target target, Source counters, Source shown, CheckClock clock)
    : target_(std::move(target)), counters_(std::move(counters)), shown_(std::move(shown)), clock_(std::move(clock)) {
    // A source that was not given is replaced by one that has no frame, so the polling loops can
    // call both unasked; the steps then run into their deadlines instead of throwing.
    if (!counters_) counters_ = [] { return std::optional<CheckFrame>(); };
    if (!shown_) shown_ = [] { return std::optional<CheckFrame>(); };
}

void InputCheck::log(const std::string& text) const { EventLog::write("viewer", text); }

// Asked before each mouse event, so a disabled or destroyed item gets none. The key, text and
// wheel helpers ask only whether the item still exists.
bool InputCheck::inputEnabled() const { return target_.input && target_.input->isEnabled(); }

// Layout ----------------------------------------------------------------------------------

std::optional<InputCheck::Layout> InputCheck::layout(const std::string& text) {
    // The last argument turns exceptions off; malformed text comes back as a discarded value,
    // which the next line tests.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.empty()) return std::nullopt;
    const auto found = parsed.find("items");
    if (found == parsed.end() || !found->is_object()) return std::nullopt;
    Layout items;
    for (const auto& [name, value] : found->items()) {
        if (!value.is_array()) return std::nullopt;
        std::vector<double> numbers;
        for (const auto& entry : value) {
            if (!entry.is_number()) return std::nullopt;
            numbers.push_back(entry.get<double>());
        }
        // Tested after the loop over the entries, so ["a", 1, 2] still rejects the whole layout,
        // while [1, 2, 3] loses only its own item.
        if (numbers.size() != 4) continue;
        items[name] = Rect{{numbers[0], numbers[1]}, {numbers[2], numbers[3]}};
    }
    return items;
}

std::optional<Rect> InputCheck::item(const std::string& name) {
    const QVariant stored = QSettings().value(layoutKey);
    if (!stored.isValid()) return std::nullopt;
    const auto items = layout(stored.toString().toStdString());
    if (!items) return std::nullopt;
    const auto found = items->find(name);
    if (found == items->end()) return std::nullopt;
    return found->second;
}

// Input -----------------------------------------------------------------------------------

void InputCheck::click(QPointF at, int count) {
    // Each press and release carries its place in the series: a count of 3 sends down 1, up 1,
    // down 2, up 2, down 3, up 3. The item is asked again before each event, because handling one
    // may disable or destroy it.
    for (int n = 1; n <= count; ++n) {
        for (Kind kind : {Kind::down, Kind::up}) {
            if (inputEnabled()) target_.input->send({InputEvent(InputEvent::Mouse{kind, 0, at.x(), at.y(), n})});
        }
    }
}

void InputCheck::move(QPointF at) {
    if (inputEnabled()) target_.input->send({InputEvent(InputEvent::Mouse{Kind::move, 0, at.x(), at.y(), 0})});
}

// Sends a press and a release with the same flags but no events for the modifier keys themselves;
// callers that need those wrap the call in modifier(). The Mac code travels as the native scan
// code, translated by MacKeys::xKeycode, or 0 when it has no translation.
void InputCheck::press(std::uint16_t code, const QString& characters, std::uint64_t flags) {
    if (!target_.input) return;
    const quint32 scanCode = MacKeys::xKeycode(code).value_or(0);
    // The Qt key comes from a single character: "a" gives 65 and "!" gives 33. Empty or longer
    // text gives 0 and leaves only the scan code to tell the key.
    const int key = characters.size() == 1 ? characters.at(0).toUpper().unicode() : 0;
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, qtModifiers(flags), scanCode, 0, 0, characters);
        // Tested again for the release, since handling the press may have destroyed the item and
        // cleared the pointer.
        if (target_.input) QCoreApplication::sendEvent(target_.input, &event);
    }
}

// Sends one event, so a key put down here stays down until a second call lets it up.
void InputCheck::modifier(std::uint16_t code, bool down) {
    const auto& masks = KeyLedger::modifiers();
    const auto mask = masks.find(code);
    if (mask == masks.end() || !target_.input) return;
    const quint32 scanCode = MacKeys::xKeycode(code).value_or(0);
    // The flags carry only this key's own mask while it goes down, none as it goes up.
    QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, 0, down ? qtModifiers(mask->second) : Qt::NoModifier,
                    scanCode, 0, 0);
    QCoreApplication::sendEvent(target_.input, &event);
}

// Commits the text as an input method does: it arrives in one piece with no key code, which lets
// through characters no single key press could stand for.
void InputCheck::insertText(const QString& text) {
    if (!target_.input) return;
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(target_.input, &event);
}

void InputCheck::wheelLines(QPointF at, double lines) {
    if (!target_.input) return;
    // Qt counts 120 units to a wheel notch. Fractions are cut toward zero, so −2 and −2.9 both
    // give −240, and 0.5 gives 0. The pixel delta stays empty, as with a notched wheel.
    const QPoint angle(0, int(std::trunc(lines)) * 120);
    QWheelEvent event(at, at, QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target_.input, &event);
}

// A momentum phase outranks the finger phase, and Qt has one value for all of momentum: 1, 2 and 3
// all go out as ScrollMomentum. A phase other than 1, 2 or 4 goes out as no phase at all.
void InputCheck::wheelPixels(QPointF at, double pixels, int phase, int momentum) {
    if (!target_.input) return;
    const QPoint delta(0, int(std::trunc(pixels)));
    Qt::ScrollPhase qtPhase = Qt::NoScrollPhase;
    if (momentum != 0) {
        qtPhase = Qt::ScrollMomentum;
    } else if (phase == 1) {
        qtPhase = Qt::ScrollBegin;
    } else if (phase == 2) {
        qtPhase = Qt::ScrollUpdate;
    } else if (phase == 4) {
        qtPhase = Qt::ScrollEnd;
    }
    QWheelEvent event(at, at, delta, delta, Qt::NoButton, Qt::NoModifier, qtPhase, false);
    QCoreApplication::sendEvent(target_.input, &event);
}

// Steps -----------------------------------------------------------------------------------

CheckTask<CheckFrame> InputCheck::current() {
    // Frames read before this moment are refused, so a baseline can't come from a picture older
    // than the call.
    const double t0 = clock_.now();
    for (;;) {
        if (clock_.now() >= t0 + 1.0) co_return CheckFrame::none();
        if (auto frame = counters_(); frame && frame->at >= t0) co_return *frame;
        co_await sleep(0.002);
    }
}

// The parameters are taken by value because the coroutine keeps using them after it suspends, when
// references to the caller's temporaries would be gone.
CheckTask<> InputCheck::check(std::string name, std::function<unsigned(const CheckFrame&)> read,
                              std::function<void()> act) {
    const unsigned before = read(co_await current());
    act();
    // Taken after the action, so a frame read before the input had been sent can't pass for its
    // effect.
    const double t1 = clock_.now();
    std::optional<unsigned> after;
    for (;;) {
        if (clock_.now() >= t1 + 2.0) break;
        // Any difference counts, not just an increase, so a counter that wraps around to a lower
        // value still passes.
        if (auto frame = counters_(); frame && frame->at >= t1 && read(*frame) != before) {
            after = read(*frame);
            break;
        }
        co_await sleep(0.002);
    }
    stepRow(name, before, after);
    // Leaves room for late effects of this step before the next one takes its baseline.
    co_await sleep(0.3);
}

CheckTask<bool> InputCheck::textShown(std::string text, double seconds) {
    // The pictures carry a 16-bit hash and not the text, so equal hashes are taken as equal text.
    const std::uint16_t target = FixtureKeyState::hash(text);
    const double t = clock_.now();
    while (clock_.now() < t + seconds) {
        if (auto frame = counters_(); frame && frame->at >= t && frame->keys.textHash == target) co_return true;
        co_await sleep(0.002);
    }
    co_return false;
}

CheckTask<> InputCheck::checkText(std::string name, std::string before, std::string text, std::function<void()> act) {
    // The field must show what the step starts from, which is never its goal: a key that left
    // no trace (or an earlier one that was lost) cannot pass the step.
    const bool baseline = co_await textShown(before, 2.0);
    // Runs even when the baseline was missed, so that the next step can still find the text it
    // starts from.
    act();
    const bool arrived = co_await textShown(text, 2.0);
    // Read only for the row's detail; it has no say in whether the step passes.
    const CheckFrame latest = co_await current();
    textRow(name, baseline ? std::nullopt : std::optional(before), text, baseline && arrived, latest.keys.textHash);
    co_await sleep(0.3);
}

std::string InputCheck::q2Detail(const CheckResults::Spread& spread, std::size_t n) {
    // −1 marks a figure not measured, whatever the format.
    if (n == 0) return "p50 -1 ms, p95 -1 ms, max -1 ms over 0 clicks";
    return CheckResults::printed("p50 %.1f ms, p95 %.0f ms, max %.0f ms over %zu clicks", spread.p50, spread.p95,
                                 spread.max, n);
}

// A count that came back is what passes the row: "3 → 4" is a pass, "still 3" a failure.
void InputCheck::stepRow(const std::string& name, unsigned before, std::optional<unsigned> after) {
    results.push_back(row(name, after.has_value(), after ? changed(before, *after) : still(before)));
}

// missedBefore is set only when the starting text was not seen. The row has then failed even if
// the goal text arrived, so the detail may show two equal hashes, and the prefix tells why.
void InputCheck::textRow(const std::string& name, const std::optional<std::string>& missedBefore,
                         const std::string& text, bool passed, std::uint16_t latest) {
    const std::uint16_t target = FixtureKeyState::hash(text);
    std::string detail = passed ? "the text is “" + text + "”"
                                : "text hash " + std::to_string(latest) + ", expected " + std::to_string(target) +
                                      " for “" + text + "”";
    if (missedBefore) detail = "before the key the text was not “" + *missedBefore + "”; " + detail;
    results.push_back(row(name, passed, detail));
}

void InputCheck::clickRows(int counted) {
    // The 20 must match the number of attempts in clicks().
    results.push_back(row("click", counted == 20, std::to_string(counted) + " of 20 clicks counted"));
    // parts holds only clicks whose frame told when it was drawn, so it can be shorter than
    // latencies. When it is empty there is no median to index.
    if (!parts.empty()) {
        std::vector<double> drawn;
        std::vector<double> decoded;
        for (const auto& [toDrawn, toDecoded] : parts) {
            drawn.push_back(toDrawn);
            decoded.push_back(toDecoded);
        }
        // The lists are sorted separately, so the two medians can come from different clicks and
        // need not add up to a click's whole latency. With 20 values index 10 is taken, the upper
        // of the middle two.
        std::sort(drawn.begin(), drawn.end());
        std::sort(decoded.begin(), decoded.end());
        log(CheckResults::printed("input check: click → drawn on the host p50 %.0f ms, drawn → decoded here p50 %.0f ms",
                                  drawn[drawn.size() / 2], decoded[decoded.size() / 2]));
    }
    const auto spread = CheckResults::spread(shownLatencies);
    // The lower bound keeps a negative p50, which stands for not measured, from passing as a very
    // fast one.
    results.push_back(row("Q2 click → on the window's layer p50 ≤ 70 ms", spread.p50 >= 0 && spread.p50 <= 70,
                          q2Detail(spread, shownLatencies.size())));
}

CheckTask<> InputCheck::clicks(Rect increment) {
    int counted = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Read afresh for each attempt, so a count that comes in after its own click's deadline,
        // but before this frame, is not credited to the next click.
        const CheckFrame baseline = co_await current();
        // Latencies run from before the click and so include sending it; the deadline below runs
        // from t1, after it was sent.
        const double t0 = clock_.now();
        click(centre(increment), 1);
        const double t1 = clock_.now();
        std::optional<CheckFrame> hit;
        for (;;) {
            if (clock_.now() >= t1 + 2.0) break;
            if (auto frame = counters_();
                frame && frame->at >= t1 && frame->keys.increments != baseline.keys.increments) {
                hit = frame;
                break;
            }
            co_await sleep(0.002);
        }
        if (hit) {
            // The layer must show this click's count: a picture that only differs from the
            // baseline may be an older one the layer never replaced.
            const double s0 = clock_.now();
            // Polled only once the decoded hit is known, yet the figure uses the shown frame's own
            // time, so looking late doesn't lengthen it. A click whose count never shows within
            // 0.5 s adds nothing, which leaves shownLatencies shorter than latencies and not
            // matched to it by index.
            while (clock_.now() < s0 + 0.5) {
                if (auto shown = shown_(); shown && shown->at >= t0 && shown->keys.increments == hit->keys.increments) {
                    shownLatencies.push_back((shown->at - t0) * 1000);
                    break;
                }
                co_await sleep(0.001);
            }
            counted += 1;
            const double latency = (hit->at - t0) * 1000;
            latencies.push_back(latency);
            // Splits the latency at the moment of drawing: a click at 10.000 s decoded at 10.055 s
            // is 55 ms, and with drawnAgo 15 it is stored as 40 and 15.
            if (hit->drawnAgo) parts.emplace_back(latency - *hit->drawnAgo, *hit->drawnAgo);
        }
        co_await sleep(0.25);
    }

    clickRows(counted);
    co_await sleep(0.6);
}

// Sends each gesture in one go, with no pause between its events. The wheel makes three events of
// −2 notches. The trackpad begins, updates and ends over −4 + 5 × −8 = −44 pixels. The flick ends
// its finger phase before momentum starts, covering −39 pixels by finger and −40 by momentum.
void InputCheck::scrollScript(const std::string& name, QPointF at) {
    if (name == "scroll: wheel") {
        for (int i = 0; i < 3; ++i) wheelLines(at, -2);
    } else if (name == "scroll: trackpad") {
        wheelPixels(at, -4, 1, 0);
        for (int i = 0; i < 5; ++i) wheelPixels(at, -8, 2, 0);
        wheelPixels(at, 0, 4, 0);
    } else {
        wheelPixels(at, -3, 1, 0);
        for (int i = 0; i < 3; ++i) wheelPixels(at, -12, 2, 0);
        wheelPixels(at, 0, 4, 0);
        wheelPixels(at, -10, 0, 1);
        for (int i = 0; i < 5; ++i) wheelPixels(at, -6, 0, 2);
        wheelPixels(at, 0, 0, 3);
    }
}

// The callback's only work is to hold a reference until the task completes. The object must
// already be owned by a shared_ptr, or shared_from_this() throws.
void InputCheck::start() { duvo::start(run(), [self = shared_from_this()] {}); }

CheckTask<> InputCheck::run() {
    // Held by the task for the length of the run.
    auto self = shared_from_this();
    const QVariant stored = QSettings().value(layoutKey);
    const auto read = stored.isValid() ? layout(stored.toString().toStdString()) : std::nullopt;
    // Setup failures leave through finish() as well, so a results file with an error is written
    // even when no step ran.
    if (!read) {
        finish("no DuvoInputLayout");
        co_return;
    }
    items = *read;
    for (const char* name : {"text", "increment", "lastEvent", "scroll"}) {
        if (!items.contains(name)) {
            finish("the layout lacks an item");
            co_return;
        }
    }
    const Rect text = items.at("text");
    const Rect increment = items.at("increment");
    const Rect lastEvent = items.at("lastEvent");
    const Rect scroll = items.at("scroll");

    if (target_.raise) target_.raise();
    co_await sleep(1.5);

    // Waits for proof that frames carry counters at all; without them each later step would only
    // run out its deadlines.
    const double s = clock_.now();
    for (;;) {
        if (clock_.now() >= s + 3.0) {
            finish("no counters in the frames");
            co_return;
        }
        if (auto frame = counters_(); frame && frame->at >= s) break;
        co_await sleep(0.002);
    }

    const QPointF last = centre(lastEvent);
    {
        auto step = check("hover", [](const CheckFrame& f) { return unsigned(f.pointer.hovers); }, [this, last] {
            for (double d : {0, 12, 24, 36, 48, 60}) move({last.x() + d, last.y() + 30});
        });
        co_await std::move(step);
    }
    {
        auto step = clicks(increment);
        co_await std::move(step);
    }
    {
        auto step = check("double click", [](const CheckFrame& f) { return unsigned(f.pointer.doubleClicks); },
                          [this, last] { click(last, 2); });
        co_await std::move(step);
    }
    // Adds to the 0.3 s at the end of check(), so the double and the triple click at the same spot
    // stay well apart.
    co_await sleep(0.6);
    {
        auto step = check("triple click", [](const CheckFrame& f) { return unsigned(f.pointer.tripleClicks); },
                          [this, last] { click(last, 3); });
        co_await std::move(step);
    }
    co_await sleep(0.6);

    // The field holds whatever an earlier run against the same fixture left in it, and a click
    // puts the caret somewhere inside that: a triple click selects all of it, so the seed
    // replaces it whatever it was. The seed gives the select-all something to select, so one
    // that never arrives leaves the seed in front of the new text.
    click(centre(text), 3);
    co_await sleep(0.3);
    // Adds no row of its own: whether the seed arrived is learned from the baseline of the next
    // step.
    insertText(QString::fromStdString(seedText()));
    {
        // Key code 0 is A on a Mac keyboard. The Command key goes down and up around it, so the
        // text that follows is sent with no modifier held.
        auto step = checkText("⌘A, then Unicode text replaces the text", seedText(), replacedText(), [this] {
            modifier(commandKey, true);
            press(0, "a", commandFlag);
            modifier(commandKey, false);
            insertText(QString::fromStdString(replacedText()));
        });
        co_await std::move(step);
    }
    {
        // Key code 18 is the 1 key, which gives "!" with Shift. The goal relies on the caret
        // standing behind the text just inserted.
        auto step = checkText("a typed key", replacedText(), replacedText() + "!", [this] {
            modifier(shiftKey, true);
            press(18, "!", shiftFlag);
            modifier(shiftKey, false);
        });
        co_await std::move(step);
    }
    {
        // Goes back to the text from before the "!", so it must follow the typed key; its baseline
        // makes sure the "!" was there to delete.
        auto step = checkText("Delete", replacedText() + "!", replacedText(), [this] { press(51, QString(QChar(0x7F)), 0); });
        co_await std::move(step);
    }
    {
        // Judged by the key counter, not by the text, so whatever Return does to the field has no
        // bearing on the row.
        auto step = check("Return", [](const CheckFrame& f) { return unsigned(f.keys.keys); },
                          [this] { press(36, QString(QChar(0x0D)), 0); });
        co_await std::move(step);
    }

    const QPointF wheelAt = centre(scroll);
    move(wheelAt);
    // One change of the scroll counter passes a script, so the row tells that scrolling arrived,
    // not that each of its events did.
    for (int script = 0; script < 3; ++script) {
        auto step = check(scrollName(script), [](const CheckFrame& f) { return unsigned(f.pointer.scrolls); },
                          [this, script, wheelAt] { scrollScript(scrollName(script), wheelAt); });
        co_await std::move(step);
    }
    finish(std::nullopt);
}

std::string InputCheck::resultsText() const {
    nlohmann::json object = CheckResults::summary(results);
    object["latencies"] = latencies;
    object["shown"] = shownLatencies;
    // Set up as arrays first, so a run with nothing measured writes [] instead of leaving the keys
    // out. The pairs are split in order: the same index in both lists is the same click.
    object["toDrawn"] = nlohmann::json::array();
    object["toDecoded"] = nlohmann::json::array();
    for (const auto& [toDrawn, toDecoded] : parts) {
        object["toDrawn"].push_back(toDrawn);
        object["toDecoded"].push_back(toDecoded);
    }
    return object.dump(2) + "\n";
}

// The error is added to the finished text, so resultsText() stays the part common to good and
// failed runs. A failed write is passed on to the closing line in the log.
void InputCheck::finish(const std::optional<std::string>& error) {
    std::string text = resultsText();
    if (error) {
        auto object = nlohmann::json::parse(text);
        object["error"] = *error;
        text = object.dump(2) + "\n";
    }
    const auto failed = CheckResults::write(resultsFile, text);
    log(CheckResults::closing("input check", CheckResults::outcome(results, error), failed));
}

// Scripted input --------------------------------------------------------------------------

std::vector<InputCheck::ScriptItem> InputCheck::script(const std::string& text) {
    // Each non-empty piece gives one item, and one that can't be read becomes "nothing".
    // "120,80;wait:2;cmd:13;foo" gives a click at (120, 80), a wait of 2 s, key 13 with Command,
    // and nothing.
    std::vector<ScriptItem> items;
    for (const std::string& piece : split(text, ';')) {
        ScriptItem item;
        if (piece.starts_with("cmd:")) {
            if (auto code = keyCode(piece.substr(4))) {
                items.push_back({ScriptItem::Kind::command, 0, 0, *code, 0});
                continue;
            }
        }
        if (piece.starts_with("wait:")) {
            if (auto seconds = number(piece.substr(5))) {
                items.push_back({ScriptItem::Kind::wait, 0, 0, 0, *seconds});
                continue;
            }
        }
        // Parts that are no number are left out, and exactly two numbers must remain. In "10, 20"
        // the space makes the second part unreadable, so the piece does nothing.
        std::vector<double> numbers;
        for (const std::string& part : split(piece, ',')) {
            if (auto value = number(part)) numbers.push_back(*value);
        }
        if (numbers.size() == 2) item = {ScriptItem::Kind::click, numbers[0], numbers[1], 0, 0};
        items.push_back(item);
    }
    return items;
}

void InputCheck::clickScript(const std::string& text) {
    // The text is parsed before the task starts and the list is handed over by value, so the
    // caller's string need not outlive this call.
    duvo::start(clickScriptRun(script(text)), [self = shared_from_this()] {});
}

CheckTask<> InputCheck::clickScriptRun(std::vector<ScriptItem> list) {
    if (target_.raise) target_.raise();
    co_await sleep(1.5);
    for (const ScriptItem& item : list) {
        switch (item.kind) {
        case ScriptItem::Kind::command:
            modifier(commandKey, true);
            // With empty text the key is told by its scan code alone.
            press(item.code, "", commandFlag);
            modifier(commandKey, false);
            break;
        case ScriptItem::Kind::wait:
            // A wait that is not a finite, sensible length waits nothing.
            if (std::isfinite(item.seconds) && item.seconds > 0 && item.seconds < 86'400) co_await sleep(item.seconds);
            break;
        case ScriptItem::Kind::click: click({item.x, item.y}, 1); break;
        case ScriptItem::Kind::nothing: break;
        }
        // Follows every item, waits and unreadable ones included: "wait:2" takes 2.4 s in all.
        co_await sleep(0.4);
    }
    log("input clicks: " + std::to_string(list.size()) + " done");
}

void InputCheck::sweep(double seconds) { duvo::start(sweepRun(seconds), [self = shared_from_this()] {}); }

CheckTask<> InputCheck::sweepRun(double seconds) {
    if (target_.raise) target_.raise();
    co_await sleep(1.0);
    const auto last = item("lastEvent");
    const auto increment = item("increment");
    // Without both items in the stored layout the sweep ends here and logs nothing.
    if (!last || !increment) co_return;
    const double t0 = clock_.now();
    // Seconds after t0 at which Increment is clicked, in rising order, since only the front one is
    // tested. A sweep of 10 s clicks at 3 and 8 and never reaches 12.
    std::vector<double> marks{3.0, 8.0, 12.0};
    for (int i = 0;; ++i) {
        if (clock_.now() >= t0 + seconds) break;
        // Makes a back-and-forth path of 60 moves, about 2 s: f climbs to 0.5 and falls again, so
        // the pointer runs from 20 to 260 points right of the item's left edge and back. Moves 15
        // and 45 both land at 140.
        double f = (i % 60) / 60.0;
        if (f >= 0.5) f = 1 - f;
        move({last->minX() + 20 + 2 * f * 240, last->minY() + last->height() / 2 + 40});
        if (!marks.empty() && clock_.now() - t0 > marks.front()) {
            const double mark = marks.front();
            marks.erase(marks.begin());
            click(centre(*increment), 1);
            log("hover sweep: clicked Increment at " + std::to_string(int(mark)) + " s");
        }
        co_await sleep(0.033);
    }
    log("hover sweep: done");
}

// Sends presses only; nothing here releases the keys.
void InputCheck::hold(std::vector<std::uint16_t> codes) {
    duvo::start(holdRun(std::move(codes)), [self = shared_from_this()] {});
}

CheckTask<> InputCheck::holdRun(std::vector<std::uint16_t> codes) {
    if (target_.raise) target_.raise();
    co_await sleep(0.3);
    // Grows with each modifier in the list, so order counts: 56 then 55 sends Shift alone, then
    // Shift with Command. A modifier listed after a plain key is not in that key's flags.
    std::uint64_t mask = 0;
    const auto& masks = KeyLedger::modifiers();
    std::string list;
    for (std::uint16_t code : codes) {
        list += (list.empty() ? "" : ", ") + std::to_string(code);
        if (!target_.input) continue;
        const quint32 scanCode = MacKeys::xKeycode(code).value_or(0);
        if (const auto found = masks.find(code); found != masks.end()) {
            mask |= found->second;
            QKeyEvent event(QEvent::KeyPress, 0, qtModifiers(mask), scanCode, 0, 0);
            QCoreApplication::sendEvent(target_.input, &event);
        } else {
            // With Command the key goes out as a raw key down, never as typed text.
            QKeyEvent event(QEvent::KeyPress, 'J', qtModifiers(mask | commandFlag), scanCode, 0, 0, "j");
            QCoreApplication::sendEvent(target_.input, &event);
        }
    }
    log("holding keys [" + list + "]");
}

}  // namespace duvo

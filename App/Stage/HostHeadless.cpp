/*
 * Turns display changes into one delayed check that makes or removes the headless display.
 * changed() numbers each request and sets a timer, and the timer of the latest number starts
 * check(), which logs the display list, then compares what is connected with `display_`. The check
 * is a coroutine and suspends while a new display comes up, so another check can run in between;
 * `display_` is set before the first wait for that reason.
 */
#include "App/Stage/HostHeadless.h"

#include "App/Stage/detail/StageText.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/Preferences.h"
#include "DuvoPlatform/VirtualDisplay/StageDisplay.h"

#include <algorithm>
#include <cstdio>

namespace duvo {

namespace {

constexpr std::chrono::milliseconds quietTime{1000};
// Seconds; the log line in check() spells this out as "3 s", so the two must change together.
constexpr double activeWithin = 3;
constexpr double afterMade = 0.5;

// "DuvoHeadless": true unless it is a Boolean false.
bool headlessAllowed() { return Preferences::boolean("DuvoHeadless").value_or(true); }

// Adapts StageDisplay to the interface the check uses, converting sizes and frames between the
// platform's types and Size and Rect.
class ServerHeadlessDisplay : public HostHeadless::Display {
public:
    explicit ServerHeadlessDisplay(Size points)
        : display_(StageDisplay::Headless{DisplaySize{points.width, points.height}}) {}

    std::uint32_t id() const override { return display_.id(); }
    double scale() const override { return display_.scale(); }
    void frameWhenActive(double seconds, std::function<void(std::optional<Rect>)> done) override {
        display_.frameWhenActive(seconds, [done = std::move(done)](std::optional<DisplayRect> frame) {
            done(frame ? std::optional<Rect>(Rect{{frame->x, frame->y}, {frame->width, frame->height}})
                       : std::nullopt);
        });
    }
    void remove() override { display_.remove(); }

private:
    StageDisplay display_;
};

}  // namespace

HostHeadless::HostHeadless(Options options) : options_(std::move(options)) {
    // This default is filled in here because the class it makes is local to this file; the clock
    // and the display list have theirs in the header.
    if (!options_.makeDisplay) {
        options_.makeDisplay = [](Size points) -> std::shared_ptr<Display> {
            return std::make_shared<ServerHeadlessDisplay>(points);
        };
    }
}

std::shared_ptr<HostHeadless> HostHeadless::make(Options options) {
    return std::shared_ptr<HostHeadless>(new HostHeadless(std::move(options)));
}

std::shared_ptr<HostHeadless> HostHeadless::shared() {
    static std::shared_ptr<HostHeadless> instance = make(Options{});
    return instance;
}

void HostHeadless::write(const std::string& message) const {
    if (options_.log) {
        options_.log(message);
    } else {
        EventLog::write("host", message);
    }
}

std::optional<std::uint32_t> HostHeadless::displayID() const {
    if (!display_) return std::nullopt;
    return display_->id();
}

void HostHeadless::start() {
    std::weak_ptr<HostHeadless> weak = weak_from_this();
    // The object owns the watch, so a strong pointer in the watch's callback would keep both alive
    // for good.
    watch_ = DisplayWatch::start([weak] {
        if (auto self = weak.lock()) self->changed();
    });
    // The first check needs no display event, and it goes through the same delay as later ones.
    changed();
}

void HostHeadless::changed() {
    // A timer acts if its number is still the latest. With calls at 0, 0.4 and 0.8 s, the first
    // two timers find 3 in `pending_` and return, and one check runs at 1.8 s.
    const std::uint64_t mine = ++pending_;
    std::weak_ptr<HostHeadless> weak = weak_from_this();
    options_.clock.after(quietTime, [weak, mine] {
        auto self = weak.lock();
        if (!self || self->pending_ != mine) return;
        duvo::start(self->check());
    });
}

std::string HostHeadless::describe(const OnlineDisplay& display) {
    char text[256];
    std::snprintf(text, sizeof text, "%u vendor 0x%x model 0x%x serial %u %.0f×%.0f pt @%.0fx %.0f×%.0f mm",
                  display.id, display.vendor, display.model, display.serial, display.bounds.width,
                  display.bounds.height, display.scale, display.millimetresWide, display.millimetresHigh);
    std::vector<std::string> tags;
    if (display.main) tags.push_back("main");
    if (display.builtIn) tags.push_back("built-in");
    if (!display.active) tags.push_back("inactive");
    if (display.mirrored) tags.push_back("mirrored");
    if (display.stage) tags.push_back("Duvo stage");
    if (display.headless) tags.push_back("Duvo display");
    std::string line = text;
    // The first tag follows a space and later ones a comma, as in "mm main, built-in". Tags are
    // added to the string, outside the fixed buffer's limit.
    for (std::size_t index = 0; index < tags.size(); ++index) line += (index == 0 ? " " : ", ") + tags[index];
    return line;
}

StageTask<void> HostHeadless::check() {
    // Keeps the object alive across the waits below, since the timer's own pointer ends with its
    // callback.
    auto self = shared_from_this();
    const auto displays = options_.online();
    std::string text;
    for (const auto& display : displays) {
        if (!text.empty()) text += "; ";
        text += describe(display);
    }
    if (text != lastLogged_) {
        lastLogged_ = text;
        write("displays: " + (text.empty() ? std::string("none") : text));
    }

    // Duvo's own displays are left out; otherwise the headless display could pass for a monitor
    // and have itself removed at the next check.
    const bool monitor = std::any_of(displays.begin(), displays.end(), [](const auto& display) {
        return display.monitor && !display.stage && !display.headless;
    });
    if (monitor) {
        if (display_) {
            display_->remove();
            display_.reset();
            write("a monitor is connected: Duvo’s display removed");
        }
        co_return;
    }
    // The preference is asked when a display would be made; turning it off leaves one that already
    // exists in place until a monitor comes.
    if (display_ || !headlessAllowed()) co_return;

    try {
        display_ = options_.makeDisplay(size);
    } catch (const std::exception& error) {
        write(std::string("no monitor: Duvo’s display couldn’t be made: ") + error.what());
        co_return;
    }
    if (!display_) co_return;
    // A check that runs during the waits may reset `display_`, so the rest of this one works on
    // its own reference.
    const auto made = display_;
    // A named awaiter: GCC 12 destroys some temporaries of a co_await expression twice.
    StageCallback<std::optional<Rect>> activating([made](auto report) {
        made->frameWhenActive(activeWithin, std::move(report));
    });
    const auto frame = co_await activating;
    // `displays` was read before the new display existed, so the list is read again after this
    // pause to tell whether it became the main one. A display that wasn't active in time is kept;
    // that changes just the log line.
    co_await StageSleep{options_.clock, afterMade};

    const auto now = options_.online();
    const bool main = std::any_of(now.begin(), now.end(),
                                  [&](const auto& display) { return display.id == made->id() && display.main; });
    write("no monitor: Duvo’s display " + std::to_string(made->id()) + " made, " + StageText::whole(size.width) + "×" +
          StageText::whole(size.height) + " pt at " + StageText::scale(made->scale()) + "x" +
          (frame ? "" : ", not active within 3 s") + (main ? ", main" : ", not main"));
}

}  // namespace duvo

/*
 * Decides which shared windows go on a stage display and hands them to HostStaging. open() does it
 * once as a session starts, while watch() repeats it for windows that are found reduced later.
 * Both compare the X server's size with the size shown elsewhere, and `running_` keeps a single
 * watch going.
 */
#include "App/Stage/HostStageWatch.h"

#include "App/Stage/HostStage.h"
#include "App/Stage/detail/StageText.h"
#include "DuvoKit/Windows/StageMatch.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QSettings>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace duvo {

namespace {

constexpr double pass = 0.5;  // seconds between looks of the watch

// The finite test is needed beside the comparison, since infinity is greater than 0.
bool usable(Size size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0;
}

}  // namespace

HostStageWatch::HostStageWatch(std::shared_ptr<HostStaging> staging, Options options)
    : staging_(std::move(staging)), options_(std::move(options)) {
    // Fills in what the caller left empty, so a replacement handed in stays.
    if (!options_.ownFrame) options_.ownFrame = HostStage::ownFrame;
    if (!options_.listedFrame) options_.listedFrame = HostStage::listedFrame;
    if (!options_.bringOnStage) options_.bringOnStage = HostStage::bringOnStage;
    if (!options_.listed) options_.listed = HostStaging::Desktop::system().listed;
}

std::shared_ptr<HostStageWatch> HostStageWatch::make(std::shared_ptr<HostStaging> staging, Options options) {
    return std::shared_ptr<HostStageWatch>(new HostStageWatch(std::move(staging), std::move(options)));
}

void HostStageWatch::write(const std::string& message) const {
    if (options_.log) {
        options_.log(message);
    } else {
        EventLog::write("host", message);
    }
}

bool HostStageWatch::stagingOn() {
    QVariant stored = QSettings().value("DuvoStaging");
    if (!stored.isValid()) return true;
    return stored.toBool();
}

// A window captured at 400×300 that the server holds at 1200×900 gives 1200×900, so it is staged
// at its full size and not at the reduced one.
std::optional<Size> HostStageWatch::stageSize(Size server, Size captured, bool stageManagerOn) {
    if (!stageManagerOn || !usable(server)) return std::nullopt;
    if (!StageMatch::isOffStage(captured, server)) return std::nullopt;
    return server;
}

StageTask<HostStaging::Window> HostStageWatch::open(HostStaging::Window window, Size captured, Uuid session) {
    auto self = shared_from_this();
    // keep() also cancels a return still waiting from an earlier session, so the window isn't
    // taken away under the new one.
    if (staging_->keep(window.id)) {
        write(StageText::sessionLabel(session) + ": the window is still on its stage display");
        co_return window;
    }
    auto server = options_.ownFrame(window.id);
    auto own = server ? stageSize(server->size, captured, options_.stageManagerOn()) : std::nullopt;
    if (!own) co_return window;
    if (stagingOn()) {
        auto staged = co_await staging_->stage(window, *own, session);
        if (staged) co_return *staged;
    }
    // Reached with staging off and after a failed stage() alike; the window is shared either way,
    // whatever this call gives.
    if (window.pid) options_.bringOnStage(*window.pid, window.title);
    co_return window;
}

void HostStageWatch::start() {
    // The flag is cleared when the coroutine ends, so start() works again for a later session.
    if (running_) return;
    running_ = true;
    std::weak_ptr<HostStageWatch> weak = weak_from_this();
    duvo::start(watch(), [weak] {
        if (auto self = weak.lock()) self->running_ = false;
    });
}

StageTask<void> HostStageWatch::watch() {
    auto self = shared_from_this();
    for (;;) {
        co_await StageSleep{options_.clock, pass};
        const auto shared = options_.sessions ? options_.sessions() : std::vector<Shared>{};
        // The wait comes first, so a session has 0.5 s after start() to be listed; an empty list
        // ends the watch.
        if (shared.empty()) co_return;
        // Goes on looking, since either setting may change while the session lives.
        if (!stagingOn() || !options_.stageManagerOn()) continue;
        if (options_.returnPointer) options_.returnPointer();
        // Windows already staged are repair()'s part, and the loop below skips them.
        co_await staging_->repair();
        for (const auto& [session, window] : shared) {
            if (staging_->isStaged(window.id)) continue;
            auto server = options_.ownFrame(window.id);
            auto listed = options_.listedFrame(window.id);
            if (!server || !listed || !usable(server->size)) continue;
            if (!StageMatch::isOffStage(listed->size, server->size)) continue;
            // Read afresh, because the session's copy may hold an old title or frame. A window
            // that fails to stage is tried again at the next pass.
            auto now = options_.listed(window.id);
            if (!now) continue;
            write(StageText::sessionLabel(session) + ": " + now->app + " left the stage here; staging it");
            co_await staging_->stage(*now, server->size, session);
        }
    }
}

}  // namespace duvo

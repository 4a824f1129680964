#pragma once

#include "App/Viewer/Flight/DuvoportRun.h"
#include "App/Viewer/SelfChecks/CheckRun.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace duvo {

class Duvoport;
class ViewerWindow;

// The flight effect's self-check ("--duvoport-check"): records the first opening flight to
// "duvoport.mov", lets the window live 3 s, closes it, records the closing flight to
// "duvoport-close.mov", and writes the effect's own figures of the opening and the closing and
// the comparison of its settled picture with the real one to "duvoport-check.json" once both
// recordings have ended. Main thread.
class DuvoportCheck {
public:
    static constexpr const char* movieFile = "duvoport.mov";
    static constexpr const char* closingMovieFile = "duvoport-close.mov";
    static constexpr const char* resultsFile = "duvoport-check.json";

    // At launch, before any window opens: installs the effect's hooks. Once per process.
    static void begin(CheckClock clock = CheckClock::system());
    // The first window went live: it is closed 3 s later, as its close button would. The check
    // ends at most `bound` seconds after this: missing a flight (the effect off, the window closed
    // plainly, a flight that never ends) it writes what it has, with the error.
    static void live(ViewerWindow& window);
    static constexpr double bound = 30;
    static bool started;
    // Takes the hooks out again and drops the check (tests run more than one in a process).
    static void end();

    // One run's figures as the results list them ("frameToLive" −1 without one).
    static nlohmann::json figures(const DuvoportStats& stats);
    // Each run that ends: the first fills "open", every later one "close", which finishes.
    void finished(const DuvoportStats& stats);
    void finalPicture(int compared, int different);
    const nlohmann::json& result() const { return result_; }

    // The recording of one flight's panel: only the application's own window, cropped to where
    // the tiles fly, into the movie of that flight. Answers why it could not start; one flight
    // is recorded at a time.
    std::optional<std::string> record(unsigned long window, int x, int y, int width, int height,
                                      DuvoportMode flight = DuvoportMode::opening);
    // Ends the recording on a thread of its own, then calls `then` there.
    void stopRecording(std::function<void()> then = {});

    explicit DuvoportCheck(CheckClock clock) : clock_(std::move(clock)) {}
    ~DuvoportCheck();

private:
    // How the recording ended, told on the main thread: "saved", or why not.
    struct Recording {
        std::optional<std::string> outcome;
        std::function<void()> whenEnded;
    };

    // The results once both recordings have ended (each stop is bounded).
    void writeOnceRecorded();
    void write();
    // The bound passed: the results as they are, with what is missing, unless written already.
    void overdue();

    CheckClock clock_;
    nlohmann::json result_ = nlohmann::json::object();
    void* pipeline_ = nullptr;
    bool recorded_ = false;
    bool closingRecorded_ = false;
    std::shared_ptr<Recording> recording_;
    std::shared_ptr<Recording> closingRecording_;
    // The recording the running pipeline writes.
    std::weak_ptr<Recording> running_;
    bool written_ = false;
};

}  // namespace duvo

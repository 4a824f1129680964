/*
 * Lets a test drive a session with no network and no real screen capture. A test hands the two
 * doubles to the session through its service factories, sets their failure and result fields
 * beforehand, and reads the recorded fields afterwards. Every double answers inside the call
 * itself, so nothing has to be waited for. A mutex guards only the transport's frames, sounds and
 * statistics; its other fields and all of the capture's are plain and must not be touched from two
 * threads at once. The log collector takes over the event log's observer for as long as it lives.
 */
#pragma once

// What the host session tests share: a transport and a capture of the test's own that record
// what the session asks of them and fire the callbacks the test chooses, and the session's log
// lines.

#include "App/Session/HostSession.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "HostFixture.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace duvo::test {

class FakeTransport : public SessionTransport {
public:
    FakeTransport(LinkBudget budget, bool sound, std::uint64_t source) : budget(budget), sound(sound), source(source) {}

    void push(const VideoFrame&, double, bool sharpRefresh) override {
        std::lock_guard guard(lock);
        pushed.push_back(sharpRefresh);
    }
    void sendSound(const Bytes& message) override {
        std::lock_guard guard(lock);
        sounds.push_back(message);
    }
    std::string offer() override {
        // A set failure makes the offer throw; otherwise the text is fixed, so a test can compare
        // it literally.
        if (offerFailure) throw std::runtime_error(*offerFailure);
        return "v=0 offer";
    }
    void accept(const std::string& answer, std::function<void(const std::string& failure)> refused) override {
        // The refusal is reported before this call returns, and the refused answer is not
        // recorded, so the list of answers holds only accepted ones.
        if (acceptFailure) return refused(*acceptFailure);
        answers.push_back(answer);
    }
    void add(const std::string&, const std::optional<std::string>&, std::int32_t) override {}
    // Also read by the network log's thread.
    MediaStatistics statistics() override {
        std::lock_guard guard(lock);
        return next;
    }
    // The copy is taken and the lock released before the callback runs, so the callback may call
    // back into the transport without deadlocking on this non-recursive mutex.
    void statistics(std::function<void(MediaStatistics)> done) override { done(statistics()); }
    void setStatistics(MediaStatistics value) {
        std::lock_guard guard(lock);
        next = std::move(value);
    }
    bool startEventLog(const std::string&) override { return false; }
    void close() override { closed = true; }
    std::uint64_t encoderSource() const override { return source; }
    std::size_t pushedCount() {
        std::lock_guard guard(lock);
        return pushed.size();
    }

    const LinkBudget budget;
    const bool sound;
    const std::uint64_t source;
    std::optional<std::string> offerFailure;
    std::optional<std::string> acceptFailure;
    std::vector<std::string> answers;
    bool closed = false;

    // Guards the three fields below it, which the setters and getters above lock for; tests that
    // read the vectors directly must know that no other thread is still writing.
    std::mutex lock;
    std::vector<bool> pushed;
    std::vector<Bytes> sounds;
    MediaStatistics next;
};

class FakeCapture : public SessionCapture {
public:
    bool start(std::uint32_t window, int framesPerSecond, bool audio) override {
        // The request is recorded before the failure is thrown, so a test can check what was asked
        // even of a start that failed; the capture then does not count as running.
        started = window;
        askedFrames = framesPerSecond;
        askedAudio = audio;
        if (startFailure) throw WindowCapture::Error(*startFailure);
        running = true;
        // Sound is reported only when it was asked for and the test lets this capture have it.
        return audio && hasSound;
    }
    void stop() override {
        running = false;
        // Counts every call, including a second stop or one without a start, so a test can notice
        // a double stop.
        stops += 1;
    }
    void resend() override {
        // A resend before the start or after the stop leaves the count unchanged.
        if (running) resends += 1;
    }
    WindowCapture::Counts counts() const override { return countsNow; }
    int moves() const override { return movesNow; }
    std::optional<std::int32_t> owner(std::uint32_t) const override { return ownerPid; }

    std::optional<std::string> startFailure;
    bool hasSound = true;
    std::optional<std::uint32_t> started;
    int askedFrames = 0;
    std::optional<bool> askedAudio;
    bool running = false;
    int stops = 0;
    int resends = 0;
    WindowCapture::Counts countsNow;
    int movesNow = 0;
    std::optional<std::int32_t> ownerPid = 4242;
};

// The event log's lines of one category, as the session wrote them, and apart from them
// those of a second category (`also`).
class LogLines {
public:
    explicit LogLines(std::string category, std::string also = "") : category_(std::move(category)), also_(std::move(also)) {
        // The observer keeps a pointer to this object, which therefore can be neither copied nor
        // moved (the mutex sees to that) and must unhook itself before it goes.
        EventLog::setObserver([this](std::string_view written, std::string_view message) {
            std::lock_guard guard(lock_);
            // The first category wins: if both names were equal, the lines would go to the first
            // list only.
            if (written == category_) lines_.emplace_back(message);
            else if (!also_.empty() && written == also_) alsoLines_.emplace_back(message);
        });
    }
    std::vector<std::string> also() const {
        std::lock_guard guard(lock_);
        return alsoLines_;
    }
    // Leaves no observer rather than bringing back an earlier one, so two collectors must not be
    // alive at the same time.
    ~LogLines() { EventLog::setObserver({}); }

    std::vector<std::string> all() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    std::vector<std::string> starting(const std::string& start) const {
        std::vector<std::string> found;
        // Works on a copy, so the lock is not held while searching; taking it here as well would
        // deadlock.
        for (const auto& line : all()) {
            if (line.starts_with(start)) found.push_back(line);
        }
        return found;
    }
    bool has(const std::string& line) const {
        const auto lines = all();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    void clear() {
        // Only the first category's lines are dropped; those of the second stay.
        std::lock_guard guard(lock_);
        lines_.clear();
    }

private:
    const std::string category_;
    const std::string also_;
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<std::string> alsoLines_;
};

}  // namespace duvo::test
